// A window of the shell, as the core sees it: show and focus, the geometry queries and commands
// the window-state facility needs, and its events. Geometry is in physical pixels. A backend
// answers a query it cannot make (for instance the frame position under Wayland) with an error,
// never with a made-up value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/error.h"

namespace zelk {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// A connected monitor's area in physical pixels, and how many physical pixels make a logical one.
struct MonitorArea {
  PhysicalPosition position;
  PhysicalSize size;
  std::uint32_t scale = 1;
};

// The app's unread count as the window's launcher entry or taskbar button shows it.
struct AppBadge {
  enum class Kind { none, flag, count };  // flag: something new, without a number
  Kind kind = Kind::none;
  std::uint64_t count = 0;  // count: 1 or more
  std::string label;        // what fits on a small icon ("3", "9+"); empty for none and a flag
  std::string description;  // what a screen reader says of it ("3 unread"); empty for none
  friend bool operator==(const AppBadge&, const AppBadge&) = default;
};

struct WindowEvent {
  enum class Kind { moved, resized, close_requested, destroyed, other };
  Kind kind = Kind::other;
  PhysicalPosition position;  // moved
  PhysicalSize size;          // resized
};

class Window {
 public:
  using Listener = std::function<void(const WindowEvent&)>;

  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;

  [[nodiscard]] virtual Result<> show() = 0;
  // Gives the window the keyboard focus, bringing it to the foreground when it is visible, not
  // minimized and not already the foreground window.
  [[nodiscard]] virtual Result<> focus() = 0;
  // Like focus, for a launch that came with the desktop's activation token (a startup id): a
  // window system that asks for one before it lets a window forward is given it, and the
  // launcher's startup notification ends. Where tokens mean nothing, it is focus().
  [[nodiscard]] virtual Result<> focus_with_activation_token(const std::string& /*token*/) { return focus(); }
  [[nodiscard]] virtual Result<> unminimize() = 0;

  [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
  [[nodiscard]] virtual Result<bool> is_decorated() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size() const = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() const = 0;
  [[nodiscard]] virtual Result<std::vector<MonitorArea>> monitors() const = 0;

  [[nodiscard]] virtual Result<> set_decorations(bool decorated) = 0;
  [[nodiscard]] virtual Result<> set_outer_position(PhysicalPosition position) = 0;
  [[nodiscard]] virtual Result<> set_inner_size(PhysicalSize size) = 0;
  [[nodiscard]] virtual Result<> maximize() = 0;
  [[nodiscard]] virtual Result<> set_fullscreen(bool fullscreen) = 0;
  // Shows `title` in the title bar and the task list.
  [[nodiscard]] virtual Result<> set_title(const std::string& title) = 0;
  // Closes the window as its close button does: listeners see close_requested, then destroyed.
  [[nodiscard]] virtual Result<> close() = 0;

  // Adds a listener for the window's events; listeners run on the UI thread in the order added.
  [[nodiscard]] virtual Result<> subscribe(Listener listener) = 0;

  // Shows the app's count on the window's launcher entry or taskbar button (none takes it away).
  // A platform without a place for it answers unsupported.
  [[nodiscard]] virtual Result<> set_badge(const AppBadge& /*badge*/) { return unsupported("no place for a count"); }
  // Marks the window as asking for the user's attention (the urgency hint, a flashing taskbar
  // button) until the user next focuses it; nothing while it has the focus.
  [[nodiscard]] virtual Result<> request_attention() { return unsupported("no way to ask for attention"); }

 private:
  static std::unexpected<Error> unsupported(const char* what) { return fail(ErrorCode::unsupported, what); }
};

}  // namespace zelk
