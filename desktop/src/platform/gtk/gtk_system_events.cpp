// The machine's wake from sleep and the network's return, on Linux: logind's PrepareForSleep on
// the system bus (false once the machine has woken) and the network monitor GIO picks
// (NetworkManager's when it runs, the kernel's routes otherwise). The kernel's monitor tells a
// change with network-changed; NetworkManager's (GLib 2.74) only changes network-available, so
// both are heard. Without a system bus or logind there is no wake to hear of, and nothing is
// reported to the user.
//
// Any peer of the bus can send a signal of that name to us directly; subscribed by logind's bus
// name, GDBus takes it only from that name's current owner.
#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"
#include "shell/e2e_events.h"

namespace zelk::gtk {
namespace {

constexpr const char* STATE_KEY = "zelk-system-events";
constexpr const char* LOGIN_NAME = "org.freedesktop.login1";
constexpr const char* LOGIN_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIN_MANAGER = "org.freedesktop.login1.Manager";

// Lives in the view's data, so no callback below outlives the view it acts on.
class SystemWatch {
 public:
  SystemWatch(WebKitWebView* view, const WebViewOptions& options)
      : view_(view), options_(options), cancellable_(adopt(g_cancellable_new())) {}
  SystemWatch(const SystemWatch&) = delete;
  SystemWatch& operator=(const SystemWatch&) = delete;
  ~SystemWatch() {
    g_cancellable_cancel(cancellable_.get());
    for (const gulong handler : {network_handler_, available_handler_}) {
      if (monitor_ != nullptr && handler != 0) {
        g_signal_handler_disconnect(monitor_, handler);
      }
    }
    if (bus_ && subscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
  }

  void start() {
    monitor_ = g_network_monitor_get_default();
    network_handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
    available_handler_ = g_signal_connect(monitor_, "notify::network-available", G_CALLBACK(on_available), this);
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), on_bus, this);
  }

 private:
  void tell(SystemEvent event) {
    if (options_.recovery.system_event_handler) {
      (void)carry_out(view_, options_.recovery.system_event_handler(event));  // the next event asks again
    }
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (available) {
      static_cast<SystemWatch*>(data)->tell(SystemEvent::network_available);
    }
  }
  static void on_available(GObject* monitor, GParamSpec*, gpointer data) {
    if (g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor))) {
      static_cast<SystemWatch*>(data)->tell(SystemEvent::network_available);
    }
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
    GErrorPtr error(raw_error);
    // Cancelled: the watch has gone with its view. Any other error: there is no system bus.
    if (bus == nullptr) {
      return;
    }
    auto* watch = static_cast<SystemWatch*>(data);
    watch->bus_ = adopt(bus);
    watch->subscription_ =
        g_dbus_connection_signal_subscribe(bus, LOGIN_NAME, LOGIN_MANAGER, "PrepareForSleep", LOGIN_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      return;
    }
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (!going_to_sleep) {
      static_cast<SystemWatch*>(data)->tell(SystemEvent::resumed);
    } else {
      // Asks nothing; the tests know by it that every signal sent before it was heard.
      e2e_event("system event going to sleep");
    }
  }

  WebKitWebView* view_;
  const WebViewOptions& options_;
  GObjectPtr<GCancellable> cancellable_;
  GNetworkMonitor* monitor_ = nullptr;  // the process's own, never released
  gulong network_handler_ = 0;
  gulong available_handler_ = 0;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace

void connect_system_events(WebKitWebView* view, WebViewOptions& options) {
  if (!options.recovery.system_event_handler) {
    return;
  }
  auto* watch = new SystemWatch(view, options);
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, watch,
                         [](gpointer data) { delete static_cast<SystemWatch*>(data); });
  watch->start();
}

}  // namespace zelk::gtk
