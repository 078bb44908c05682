// What a platform backend supplies to the shell: its event loop, the queue into it, native
// windows and web views, and the per-user folders. These are primitives only: the shell
// (shell/shell.h) keeps the policy, once for every platform (the facilities and their order, the
// window list and its unique labels, the end of the loop with the last window, the session's
// request to end, the refusal of tasks once the loop has ended, the exit status).
//
// Everything here is called on the UI thread, except queue(), which the shell calls from other
// threads while it holds its dispatch lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "config/config.h"
#include "shell/error.h"
#include "shell/threads.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk {

class ShellBackend {
 public:
  // Called once when a window has been destroyed, after its listeners saw the destroyed event.
  using WindowGone = std::function<void(const Window& window)>;

  virtual ~ShellBackend() = default;

  // Before any facility initializes: what the event loop and queue() need on this thread.
  [[nodiscard]] virtual Result<> prepare_loop(const ApplicationContext& context) = 0;
  // After the facilities: the display, the window class, the default window icon.
  [[nodiscard]] virtual Result<> prepare_windows(const ApplicationContext& context) = 0;

  // A native window built from a configuration entry, with no content and not shown yet.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry, WindowGone gone) = 0;

  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir(const ApplicationContext& context) = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_local_data_dir(const ApplicationContext& context) = 0;

  [[nodiscard]] virtual Result<std::unique_ptr<WebViewProfile>> create_webview_profile(
      const std::filesystem::path& data_directory) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                                        WebViewOptions options) = 0;
  // What this backend's web views honour of their options and offer of their commands.
  [[nodiscard]] virtual WebViewSupport webview_support() const = 0;

  // Queues `task` to run on the UI thread, after the tasks queued before it. An error means it
  // was not queued (and is dropped).
  [[nodiscard]] virtual Result<> queue(Task task) = 0;

  // Runs the event loop on the calling thread until quit_loop; `ready` runs once, when the loop
  // is ready, and `end_requested` on the loop each time the session asks the program to end
  // (on a platform that tells it so apart from its windows). Returns the status given to
  // quit_loop, or non-zero when the loop itself failed.
  [[nodiscard]] virtual int run_loop(Task ready, Task end_requested) = 0;
  virtual void quit_loop(int status) = 0;

  // The loop has ended (or will never run): whatever is still queued is dropped unrun.
  virtual void drop_queued() = 0;
  // Gives back what the two prepare steps took (safe when they never ran). The windows are gone
  // by then.
  virtual void release() = 0;
};

}  // namespace zelk
