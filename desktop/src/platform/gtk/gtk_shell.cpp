// The shell's backend on GTK 3. The UI thread runs GTK's main loop; windows are GtkWindows
// (gtk_window_adapter.h); the main-thread dispatch queues tasks as idle sources of the default
// main context (the shell refuses them once the loop has ended: GLib would otherwise run a late
// task on the calling thread). While the loop runs, the session's requests to end (SIGTERM,
// SIGINT, SIGHUP; gtk_termination.h) are taken on the loop and handed to the shell, which closes
// the windows as their close buttons do, so the program ends as after a close: state saved, exit
// events, status 0.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_termination.h"
#include "platform/gtk/gtk_window_adapter.h"
#include "platform/gtk/launch_environment.h"
#include "shell/backend.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using gtk::GtkWindowAdapter;
using gtk::TerminationSignals;

class GtkBackend final : public ShellBackend {
 public:
  Result<> prepare_loop(const ApplicationContext& context) override {
    identifier_ = context.config.identifier;
    // The window's class and icon name are the application identifier, as in the desktop entry.
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    // The facilities run on GLib's main context, which exists before GTK is initialized, so a
    // later copy hands over without opening the display at all.
    return {};
  }

  Result<> prepare_windows(const ApplicationContext& context) override {
    rendering_ = rendering_for(gtk::probe_rendering());
    std::vector<std::string> own_variables;
    if (rendering_ == Rendering::software) {
      own_variables = gtk::prefer_software_rendering();
    }
    if (!gtk_init_check(nullptr, nullptr)) {
      return fail(ErrorCode::unavailable, "cannot open the display");
    }
    gtk::keep_out_of_launches(std::move(own_variables));
    // After the initialization, which would set it to the identifier capitalized.
    gdk_set_program_class(context.config.identifier.c_str());
    gtk_window_set_default_icon_name(context.config.identifier.c_str());
    set_icon(context.default_window_icon);
    return {};
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry, WindowGone gone) override {
    const WindowOptions& o = entry.options;
    GtkWindow* native = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(native, o.title.c_str());
    gtk_window_set_default_size(native, static_cast<int>(std::lround(o.width)),
                                static_cast<int>(std::lround(o.height)));
    GdkGeometry hints{};
    int hint_mask = 0;
    if (o.min_width || o.min_height) {
      hints.min_width = static_cast<int>(std::lround(o.min_width.value_or(0)));
      hints.min_height = static_cast<int>(std::lround(o.min_height.value_or(0)));
      hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_width || o.max_height) {
      hints.max_width = static_cast<int>(std::lround(o.max_width.value_or(G_MAXSHORT)));
      hints.max_height = static_cast<int>(std::lround(o.max_height.value_or(G_MAXSHORT)));
      hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask != 0) {
      gtk_window_set_geometry_hints(native, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    }
    gtk_window_set_resizable(native, o.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(native, o.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(native, o.closable ? TRUE : FALSE);
    gtk_window_set_accept_focus(native, o.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(native, o.focus ? TRUE : FALSE);
    gtk_window_set_keep_above(native, o.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(native, o.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(native, o.skip_taskbar ? TRUE : FALSE);
    if (o.visible_on_all_workspaces) {
      gtk_window_stick(native);
    }
    if (o.center) {
      gtk_window_set_position(native, GTK_WIN_POS_CENTER);
    } else if (o.x && o.y) {
      gtk_window_move(native, static_cast<int>(std::lround(*o.x)), static_cast<int>(std::lround(*o.y)));
    }
    if (o.maximized) {
      gtk_window_maximize(native);
    }
    if (o.fullscreen) {
      gtk_window_fullscreen(native);
    }
    if (icon_) {
      gtk_window_set_icon(native, icon_.get());
    }
    auto window = std::make_shared<GtkWindowAdapter>(entry.label, native, identifier_);
    connect_events(window, std::move(gone));
    return std::shared_ptr<Window>(window);
  }

  Result<std::filesystem::path> app_config_dir(const ApplicationContext& context) override {
    return std::filesystem::path(g_get_user_config_dir()) / context.config.identifier;
  }
  Result<std::filesystem::path> app_local_data_dir(const ApplicationContext& context) override {
    return std::filesystem::path(g_get_user_data_dir()) / context.config.identifier;
  }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return gtk::create_profile(gtk::webview_folders(dir, g_get_user_cache_dir(), identifier_), dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    GtkWindow* native = gtk::native_window(window);
    if (native == nullptr) {
      return fail(ErrorCode::not_found, "the window has no native window");
    }
    return gtk::create_webview(native, profile, std::move(options), rendering_);
  }

  WebViewSupport webview_support() const override { return gtk::webview_support(); }

  Result<> queue(Task task) override {
    run_when_idle(G_PRIORITY_DEFAULT, std::move(task));
    return {};
  }

  int run_loop(Task ready, Task end_requested) override {
    run_when_idle(G_PRIORITY_HIGH, std::move(ready));
    const TerminationSignals signals(std::move(end_requested));
    gtk_main();
    return status_;
  }

  void quit_loop(int status) override {
    status_ = status;
    gtk_main_quit();
  }

  // Idle sources left on the default context never run: nothing iterates it after the loop.
  void drop_queued() override {}
  void release() override { icon_.reset(); }

 private:
  // What a native window's signal handlers reach; freed with the window's "destroy" handler.
  struct Connection {
    std::weak_ptr<GtkWindowAdapter> window;
    WindowGone gone;
  };

  // Runs `task` once from the default main context; a source never dispatched frees it unrun.
  static void run_when_idle(gint priority, Task task) {
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  }

  void set_icon(const std::optional<Icon>& icon) {
    if (!icon || icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4) {
      return;
    }
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()),
                                                            &g_bytes_unref);
    icon_ =
        gtk::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                             static_cast<int>(icon->height), static_cast<int>(icon->width) * 4));
  }

  static void connect_events(const std::shared_ptr<GtkWindowAdapter>& window, WindowGone gone) {
    auto* connection = new Connection{window, std::move(gone)};
    GtkWidget* widget = GTK_WIDGET(window->native());
    g_signal_connect_data(widget, "configure-event", G_CALLBACK(on_configure), connection, nullptr,
                          static_cast<GConnectFlags>(0));
    g_signal_connect_data(widget, "delete-event", G_CALLBACK(on_delete), connection, nullptr,
                          static_cast<GConnectFlags>(0));
    g_signal_connect_data(widget, "map-event", G_CALLBACK(on_map), connection, nullptr, static_cast<GConnectFlags>(0));
    g_signal_connect_data(widget, "notify::is-active", G_CALLBACK(on_active), connection, nullptr,
                          static_cast<GConnectFlags>(0));
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(on_destroy), connection,
        [](gpointer data, GClosure*) { delete static_cast<Connection*>(data); }, static_cast<GConnectFlags>(0));
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    if (auto window = static_cast<Connection*>(data)->window.lock()) {
      window->geometry_changed();
    }
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = static_cast<Connection*>(data)->window.lock()) {
      window->on_mapped();
    }
    return FALSE;
  }

  static void on_active(GtkWidget*, GParamSpec*, gpointer data) {
    if (auto window = static_cast<Connection*>(data)->window.lock()) {
      window->activity_changed();
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = static_cast<Connection*>(data)->window.lock()) {
      window->report_geometry();  // a move just before the close comes first
      window->emit(WindowEvent{WindowEvent::Kind::close_requested, {}, {}});
    }
    return FALSE;  // nothing vetoes a close
  }

  // A window the shell has let go of (at its release) goes without events.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    if (auto window = connection->window.lock()) {
      window->emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
      window->mark_destroyed();
      if (auto gone = std::move(connection->gone)) {
        gone(*window);
      }
    }
  }

  gtk::GObjectPtr<GdkPixbuf> icon_;
  Rendering rendering_ = Rendering::gpu;
  int status_ = 0;
  std::string identifier_;
};

}  // namespace

GtkWindow* gtk::native_window(Window& window) {
  auto* adapter = dynamic_cast<GtkWindowAdapter*>(&window);
  return adapter == nullptr ? nullptr : adapter->native();
}

std::shared_ptr<ShellBackend> gtk::create_backend() { return std::make_shared<GtkBackend>(); }

std::unique_ptr<Shell> create_shell() { return std::make_unique<Shell>(gtk::create_backend(), system_services()); }

}  // namespace zelk
