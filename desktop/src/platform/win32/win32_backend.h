// Internals of the Windows backend shared by its source files: how a web view sits in a window
// of the shell, and the web view's creation, which the shell forwards to whichever web-view
// source the build links.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/error.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk::win32 {

// What fills a window's client area. The window tells it its new client rectangle, that it moved
// on the screen, and when it receives the keyboard focus, for as long as the content is alive.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  virtual void fit(const RECT& client) = 0;
  virtual void moved() = 0;
  virtual void take_focus() = 0;
  // The machine woke, or a network became available, as the window's messages tell.
  virtual void system_event(SystemEvent /*event*/) {}
};

// Posted to a window of the shell when the network list manager's connectivity changes, with
// the new NLM_CONNECTIVITY flags as wParam.
inline constexpr UINT WM_ZELK_CONNECTIVITY = WM_APP + 2;

// The system event a window message tells: WM_POWERBROADCAST's resume, which the system sends
// after every wake, or a connectivity that reaches a network; nothing for any other.
[[nodiscard]] std::optional<SystemEvent> system_event_of(UINT message, WPARAM wparam);

// The HWND behind a window of this backend, or null for a window of another kind or one that has
// been destroyed.
[[nodiscard]] HWND native_window(Window& window);

// Makes `content` the window's content (replacing any earlier one) and fits it at once.
[[nodiscard]] Result<> attach_content(Window& window, std::weak_ptr<WindowContent> content);

[[nodiscard]] Result<std::unique_ptr<WebViewProfile>> create_profile(const std::filesystem::path& data_directory);
[[nodiscard]] Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                              WebViewOptions options);
// What the web view of this build honours and offers: the control brings its own permission
// prompts, dialogs, find bar, zoom and navigation keys, so the options and commands for those are
// not among them.
[[nodiscard]] WebViewSupport webview_support();

}  // namespace zelk::win32
