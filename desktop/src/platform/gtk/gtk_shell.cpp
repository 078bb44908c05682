// The shell's backend on GTK 3. The UI thread runs GTK's main loop; windows are GtkWindows; the
// main-thread dispatch queues tasks as idle sources of the default main context (the shell
// refuses them once the loop has ended: GLib would otherwise run a late task on the calling
// thread). While the loop runs, the session's requests to end (SIGTERM, SIGINT, SIGHUP) are
// taken on the loop and close the windows as their close buttons do, so the program ends as
// after a close: state saved, exit events, status 0.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <glib-unix.h>

#include <array>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/launch_environment.h"
#include "shell/backend.h"
#include "shell/shell.h"

namespace zelk {
namespace {

// How long a burst of configure events must be quiet before the move or resize is reported.
constexpr guint GEOMETRY_SETTLE_MS = 60;

std::int32_t to_physical(int logical, int scale) { return static_cast<std::int32_t>(logical) * scale; }

int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::llround(static_cast<double>(physical) / scale));
}

class GtkWindowAdapter final : public Window, public std::enable_shared_from_this<GtkWindowAdapter> {
 public:
  GtkWindowAdapter(std::string label, GtkWindow* window, std::string app_id)
      : label_(std::move(label)), window_(window), app_id_(std::move(app_id)) {}

  GtkWindow* native() const { return window_; }

  const std::string& label() const override { return label_; }

  Result<> show() override {
    if (!alive()) return gone();
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }

  Result<> focus() override {
    if (!alive()) return gone();
    // A timestamp from the X server makes the window manager treat this as a fresh user
    // request, so that a hand-over from a second copy may take the focus.
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
      timestamp = gdk_x11_get_server_time(gdk_window);
    }
#endif
    gtk_window_present_with_time(window_, timestamp);
    gtk_widget_grab_focus(GTK_WIDGET(window_));
    return {};
  }

  Result<> focus_with_activation_token(const std::string& token) override {
    if (!alive()) return gone();
    // The token ends the launcher's startup notification and, under Wayland, is what the
    // compositor asks for before it lets the window forward, which the present in focus does.
    gtk_window_set_startup_id(window_, token.c_str());
    return focus();
  }

  [[nodiscard]] bool is_open() const { return alive(); }

  // A request to close, as the window's close button makes it: the same delete event.
  void request_close() {
    if (!alive()) return;
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
      gtk_window_close(window_);
    } else {
      gtk_widget_destroy(GTK_WIDGET(window_));  // never shown: there is nothing to close but the window
    }
  }

  Result<> unminimize() override {
    if (!alive()) return gone();
    gtk_window_deiconify(window_);
    return {};
  }

  Result<bool> is_maximized() const override {
    if (!alive()) return gone();
    return gtk_window_is_maximized(window_) != 0;
  }
  Result<bool> is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<bool> is_decorated() const override {
    if (!alive()) return gone();
    return gtk_window_get_decorated(window_) != 0;
  }
  Result<bool> is_visible() const override {
    if (!alive()) return gone();
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0;
  }

  Result<PhysicalSize> inner_size() const override {
    if (!alive()) return gone();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = scale_factor();
    return PhysicalSize{static_cast<std::uint32_t>(to_physical(width, scale)),
                        static_cast<std::uint32_t>(to_physical(height, scale))};
  }

  Result<PhysicalPosition> outer_position() const override {
    if (!alive()) return gone();
    if (!positions_known()) {
      return fail(ErrorCode::unsupported, "this display does not report window positions");
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = scale_factor();
    return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
  }

  Result<std::vector<MonitorArea>> monitors() const override {
    if (!alive()) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<MonitorArea> areas;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(monitor, &geometry);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      areas.push_back(MonitorArea{{to_physical(geometry.x, scale), to_physical(geometry.y, scale)},
                                  {static_cast<std::uint32_t>(to_physical(geometry.width, scale)),
                                   static_cast<std::uint32_t>(to_physical(geometry.height, scale))},
                                  static_cast<std::uint32_t>(std::max(1, scale))});
    }
    return areas;
  }

  Result<> set_decorations(bool decorated) override {
    if (!alive()) return gone();
    gtk_window_set_decorated(window_, decorated ? TRUE : FALSE);
    return {};
  }

  Result<> set_outer_position(PhysicalPosition position) override {
    if (!alive()) return gone();
    if (!positions_known()) {
      return fail(ErrorCode::unsupported, "this display does not let programs place windows");
    }
    const int scale = scale_factor();
    gtk_window_move(window_, to_logical(position.x, scale), to_logical(position.y, scale));
    return {};
  }

  Result<> set_inner_size(PhysicalSize size) override {
    if (!alive()) return gone();
    const int scale = scale_factor();
    gtk_window_resize(window_, std::max(1, to_logical(size.width, scale)), std::max(1, to_logical(size.height, scale)));
    return {};
  }

  Result<> maximize() override {
    if (!alive()) return gone();
    // A window mapped already maximized loses the normal rectangle it was given (the window
    // manager places it anew), so a maximize before the map waits for the map.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      gtk_window_maximize(window_);
    } else {
      maximize_when_mapped_ = true;
    }
    return {};
  }

  void on_mapped() {
    if (maximize_when_mapped_ && alive()) {
      maximize_when_mapped_ = false;
      gtk_window_maximize(window_);
    }
  }

  Result<> set_fullscreen(bool fullscreen) override {
    if (!alive()) return gone();
    if (fullscreen) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return {};
  }

  Result<> set_title(const std::string& title) override {
    if (!alive()) return gone();
    gtk_window_set_title(window_, title.c_str());
    return {};
  }

  // As the window manager's close button: the delete event, then the destroy.
  Result<> close() override {
    if (!alive()) return gone();
    gtk_window_close(window_);
    return {};
  }

  Result<> subscribe(Listener listener) override {
    if (!alive()) return gone();
    listeners_.push_back(std::move(listener));
    return {};
  }

  // Docks show a number or nothing: a badge without one shows nothing.
  Result<> set_badge(const AppBadge& badge) override {
    if (!alive()) return gone();
    if (!launcher_) {
      launcher_ = std::make_unique<gtk::LauncherEntry>(app_id_);
    }
    launcher_->show(badge.kind == AppBadge::Kind::count ? badge.count : 0);
    return {};
  }

  Result<> request_attention() override {
    if (!alive()) return gone();
    if (!gtk_window_is_active(window_)) {
      gtk_window_set_urgency_hint(window_, TRUE);
    }
    return {};
  }

  // The user focused the window: it has their attention.
  void activity_changed() {
    if (alive() && gtk_window_is_active(window_)) {
      gtk_window_set_urgency_hint(window_, FALSE);
    }
  }

  void emit(const WindowEvent& event) {
    // By index, not iterator: a listener may subscribe another while this runs.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      listeners_[i](event);
    }
  }

  void mark_destroyed() {
    cancel_report();
    window_ = nullptr;
    launcher_.reset();  // the window's count goes with it
  }

  // Configure events come in bursts (a window manager maximizing a window passes through
  // intermediate frames), so moves and resizes are reported once the burst has settled.
  void geometry_changed() {
    if (report_source_ != 0) {
      return;
    }
    auto* weak = new std::weak_ptr<GtkWindowAdapter>(weak_from_this());
    report_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, GEOMETRY_SETTLE_MS,
        [](gpointer data) -> gboolean {
          if (auto window = static_cast<std::weak_ptr<GtkWindowAdapter>*>(data)->lock()) {
            window->report_source_ = 0;
            window->report_geometry();
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowAdapter>*>(data); });
  }

  void report_geometry() {
    cancel_report();
    if (!alive()) {
      return;
    }
    // The event's coordinates are root-relative only for synthetic events: ask the window.
    if (auto position = outer_position(); position && position != last_position_) {
      last_position_ = *position;
      emit(WindowEvent{WindowEvent::Kind::moved, *position, {}});
    }
    if (auto size = inner_size(); size && size != last_size_) {
      last_size_ = *size;
      emit(WindowEvent{WindowEvent::Kind::resized, {}, *size});
    }
  }

 private:
  bool alive() const { return window_ != nullptr; }
  static std::unexpected<Error> gone() { return fail(ErrorCode::not_found, "the window has been destroyed"); }

  int scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // Only X11 tells a program where its windows are and lets it place them.
  bool positions_known() const {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
#else
    return false;
#endif
  }

  Result<bool> has_state(GdkWindowState flag) const {
    if (!alive()) return gone();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr) {
      return false;  // not realized yet: neither minimized nor fullscreen
    }
    return (gdk_window_get_state(gdk_window) & flag) != 0;
  }

  void cancel_report() {
    if (report_source_ != 0) {
      g_source_remove(report_source_);
      report_source_ = 0;
    }
  }

  std::string label_;
  GtkWindow* window_;  // owned by GTK's toplevel list until destroyed
  std::string app_id_;
  std::unique_ptr<gtk::LauncherEntry> launcher_;  // made with the first count
  std::vector<Listener> listeners_;
  bool maximize_when_mapped_ = false;
  guint report_source_ = 0;
  // What was last reported, so moves and resizes are told apart.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
};

// SIGTERM, SIGINT and SIGHUP, taken on the main loop while it runs. The first one gives all three
// back their default action before it asks for the close, so that another one while the program
// closes ends it at once.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> on_request) : on_request_(std::move(on_request)) {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
      ids_[i] = g_unix_signal_add(SIGNALS[i], &TerminationSignals::on_signal, this);
    }
  }
  ~TerminationSignals() { remove(); }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS = {SIGTERM, SIGINT, SIGHUP};

  static gboolean on_signal(gpointer data) {
    auto* self = static_cast<TerminationSignals*>(data);
    // GLib restores a signal's default action when its last source goes.
    self->remove();
    self->on_request_();
    return G_SOURCE_REMOVE;
  }

  void remove() {
    for (guint& id : ids_) {
      if (id != 0) {
        g_source_remove(std::exchange(id, 0));
      }
    }
  }

  std::function<void()> on_request_;
  std::array<guint, SIGNALS.size()> ids_{};
};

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
    std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
    windows_.push_back(window);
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

  int run_loop(Task ready) override {
    run_when_idle(G_PRIORITY_HIGH, std::move(ready));
    const TerminationSignals signals([this] { close_windows(); });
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
  // The last window's end ends the loop; with none open there is nothing to wait for.
  void close_windows() {
    std::vector<std::shared_ptr<GtkWindowAdapter>> open;
    for (const auto& weak : windows_) {
      if (auto window = weak.lock(); window && window->is_open()) {
        open.push_back(std::move(window));
      }
    }
    if (open.empty()) {
      quit_loop(0);
      return;
    }
    for (const auto& window : open) {
      window->request_close();
    }
  }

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
  std::vector<std::weak_ptr<GtkWindowAdapter>> windows_;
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
