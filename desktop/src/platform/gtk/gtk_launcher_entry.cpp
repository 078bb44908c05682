// The bus is reached asynchronously; a count asked for meanwhile is sent once it is there, and
// only a change is ever sent. Docks match the signal by its interface and the entry's address,
// whatever object it comes from.
#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/gtk/gtk_backend.h"

namespace zelk::gtk {

// Shows a count on the application's dock entry by emitting a signal on the session bus.
// LauncherEntry derives the address and object path once, then passes each count to State, which
// it holds through a shared pointer. State keeps the latest request in wanted and the last count
// emitted in sent; comparing against sent decides whether anything goes out and whether the
// destructor has a count to clear.
struct LauncherEntry::State : std::enable_shared_from_this<State> {
  std::string uri;
  std::string path;
  GDBusConnection* bus = nullptr;  // referenced
  bool connecting = false;
  std::uint64_t wanted = 0;
  std::uint64_t sent = 0;

  ~State() {
    if (bus != nullptr) {
      if (sent != 0) {
        send(0);
        // Emitting only queues the signal, so this blocks until it is written out; otherwise a
        // process about to exit could leave the old count on the dock.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      g_object_unref(bus);
    }
  }

  void show(std::uint64_t count) {
    wanted = count;
    if (bus != nullptr) {
      send(wanted);
      return;
    }
    // Calls made while connecting only update wanted: after show(3) and show(5), the callback
    // sends 5 alone.
    if (connecting) {
      return;
    }
    connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          // The request holds State weakly, so it does not keep a destroyed entry alive; this
          // pointer frees the heap copy on every return.
          const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
          GDBusConnection* connection = g_bus_get_finish(result, nullptr);
          auto self = weak->lock();
          if (!self) {
            if (connection != nullptr) {
              g_object_unref(connection);
            }
            return;
          }
          // After a failed connection bus stays null, and clearing this lets the next show try
          // again.
          self->connecting = false;
          self->bus = connection;
          if (connection != nullptr) {
            self->send(self->wanted);
          }
        },
        new std::weak_ptr<State>(shared_from_this()));
  }

  void send(std::uint64_t count) {
    if (count == sent) {
      return;
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    const auto shown = static_cast<gint64>(std::min<std::uint64_t>(count, std::numeric_limits<gint64>::max()));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(shown));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
    if (g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr)) {
      // Recorded only on success, so a failed count is tried again when next shown.
      sent = count;
    }
  }
};

LauncherEntry::LauncherEntry(std::string app_id) : state_(std::make_shared<State>()) {
  state_->uri = "application://" + app_id + ".desktop";
  // An object path takes letters, digits and underscores only.
  std::string name = std::move(app_id);
  // For example, "org.example.App-1" becomes "org_example_App_1" here, while the address keeps the
  // id unchanged.
  std::replace_if(name.begin(), name.end(), [](char c) { return !g_ascii_isalnum(c); }, '_');
  state_->path = "/com/canonical/unity/launcherentry/" + (name.empty() ? std::string("app") : name);
}

LauncherEntry::~LauncherEntry() = default;

void LauncherEntry::show(std::uint64_t count) { state_->show(count); }

}  // namespace zelk::gtk
