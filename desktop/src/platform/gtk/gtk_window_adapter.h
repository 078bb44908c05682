// A GtkWindow as the shell's Window: its commands, its events (moves and resizes once they
// settle, the close button, destruction), its badge and attention, in physical pixels.
#pragma once

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/launch_environment.h"
#include "shell/window.h"

namespace zelk::gtk {

// How long a burst of configure events must be quiet before the move or resize is reported.
inline constexpr guint GEOMETRY_SETTLE_MS = 60;

inline std::int32_t to_physical(int logical, int scale) { return static_cast<std::int32_t>(logical) * scale; }

inline int to_logical(std::int64_t physical, int scale) {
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
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
      gtk_window_close(window_);
    } else {
      gtk_widget_destroy(GTK_WIDGET(window_));  // never shown: there is nothing to close but the window
    }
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

}  // namespace zelk::gtk
