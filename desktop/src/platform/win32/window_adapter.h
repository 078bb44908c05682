// A top-level window of the Windows shell, as the core's Window. Geometry is in physical pixels
// (the shell makes the process per-monitor DPI aware): the inner size is the client area, the
// outer position the frame's top-left corner as GetWindowRect reports it; a monitor's scale is
// its effective DPI over 96, rounded up. Fullscreen is the
// shell's own state (Windows has none): the frame is taken away and the window covers its
// monitor, and leaving it puts back the style and placement from before.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/win32/taskbar.h"
#include "platform/win32/win32_backend.h"
#include "shell/window.h"

namespace zelk::win32 {

class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
 public:
  // Called once, on WM_DESTROY, after the listeners have seen the destroyed event.
  using DestroyedCallback = std::function<void(Win32Window&)>;

  // Registers the window class of the shell's windows (once per class name and process).
  [[nodiscard]] static Result<> register_class(const std::wstring& class_name);

  // A window built from a configuration entry, with no content yet. Visible only when the entry
  // says so; the shell then shows it.
  [[nodiscard]] static Result<std::shared_ptr<Win32Window>> create(const std::wstring& class_name,
                                                                   const WindowEntry& entry, HICON icon,
                                                                   DestroyedCallback on_destroyed,
                                                                   TaskbarPorts taskbar = system_taskbar());

  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  [[nodiscard]] HWND native() const { return hwnd_; }
  void set_content(std::weak_ptr<WindowContent> content);

  const std::string& label() const override { return label_; }

  Result<> show() override;
  Result<> focus() override;
  Result<> unminimize() override;

  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_visible() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<std::vector<MonitorArea>> monitors() const override;

  Result<> set_decorations(bool decorated) override;
  Result<> set_outer_position(PhysicalPosition position) override;
  Result<> set_inner_size(PhysicalSize size) override;
  Result<> maximize() override;
  Result<> set_fullscreen(bool fullscreen) override;
  Result<> set_title(const std::string& title) override;
  Result<> close() override;

  Result<> subscribe(Listener listener) override;

  // On the window's taskbar button.
  Result<> set_badge(const AppBadge& badge) override;
  Result<> request_attention() override;

 private:
  struct Limits {
    std::optional<double> min_width, min_height, max_width, max_height;  // logical pixels
  };

  Win32Window(std::string label, const WindowOptions& options, DestroyedCallback on_destroyed);

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  [[nodiscard]] bool alive() const { return hwnd_ != nullptr; }
  [[nodiscard]] DWORD frame_style() const;
  [[nodiscard]] DWORD current_ex_style() const;
  [[nodiscard]] UINT dpi() const;
  // The outer size of a frame around a client area of this size, at the window's DPI.
  [[nodiscard]] SIZE outer_for_client(LONG width, LONG height) const;
  void apply_frame_style();
  void emit(const WindowEvent& event);
  void report_move();
  void report_size();
  void fit_content();
  void limit_tracking_size(MINMAXINFO& info) const;

  std::string label_;
  HWND hwnd_ = nullptr;  // destroyed with this object unless the window went first
  bool resizable_, maximizable_, minimizable_, decorated_;
  bool activate_on_first_show_;
  bool shown_once_ = false;
  bool maximize_on_show_ = false;
  Limits limits_;
  // The style and placement to return to when fullscreen ends.
  std::optional<WINDOWPLACEMENT> before_fullscreen_;
  std::vector<Listener> listeners_;
  std::weak_ptr<WindowContent> content_;
  DestroyedCallback on_destroyed_;
  std::optional<TaskbarButton> taskbar_;  // from the window's creation
  // What was last reported, so that a message that changes nothing reports nothing.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
};

}  // namespace zelk::win32
