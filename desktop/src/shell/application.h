// The running application as the core sees it, and the handle through which hooks, handlers and
// background threads reach it. The shell (shell/shell.h) implements Application over its
// platform's backend; the core only calls it, and its tests use a fake. Everything but
// dispatch() is called on the UI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "config/config.h"
#include "shell/error.h"
#include "shell/services.h"
#include "shell/threads.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk {

class Facility;

class Application {
 public:
  virtual ~Application() = default;

  [[nodiscard]] virtual const ApplicationContext& context() const = 0;

  // The open window with this label, or null.
  [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Builds a window from a configuration entry, without any web view, and tells the facilities.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry) = 0;

  // Path service: the application's per-user folders (joined with the application identifier).
  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir() = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_local_data_dir() = 0;

  [[nodiscard]] virtual Result<std::unique_ptr<WebViewProfile>> create_webview_profile(
      const std::filesystem::path& data_directory) = 0;
  // Creates a web view as the window's whole content. An option the platform's web view does not
  // honour is refused (webview_support()): the web view would ignore it.
  [[nodiscard]] virtual Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                                        WebViewOptions options) = 0;
  // What the platform's web views honour of their options and offer of their commands.
  [[nodiscard]] virtual WebViewSupport webview_support() const = 0;

  // Main-thread dispatch, callable from any thread: on the UI thread the task runs at once,
  // before this returns; from another thread it is queued to the event loop and runs there in
  // order. Once the loop has ended the task is dropped unrun and an error is returned.
  [[nodiscard]] virtual Result<> dispatch(Task task) = 0;

  // The registered facilities, in registration order.
  [[nodiscard]] virtual std::span<const std::unique_ptr<Facility>> facilities() const = 0;

  // The platform's files, sockets and background threads; callable from any thread.
  [[nodiscard]] virtual const PlatformServices& services() const = 0;
  // Reports a failure the program goes on after (`cause`: what it could not do), once per cause;
  // callable from any thread.
  virtual void report(std::string_view cause, const Error& error) = 0;
};

// Reports the error of `done`, when it failed, for `cause`. A command the platform does not offer
// (unsupported) is no failure: the platform's own handling of it stays.
inline void report_failure(Application& app, std::string_view cause, const Result<>& done) {
  if (!done && done.error().code != ErrorCode::unsupported) {
    app.report(cause, done.error());
  }
}

// Cheap to copy; each hook, handler and background thread holds its own.
using AppHandle = std::shared_ptr<Application>;

}  // namespace zelk
