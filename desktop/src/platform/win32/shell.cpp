// The shell's backend on Windows. The UI thread runs a GetMessage loop; windows are top-level
// Win32 windows of one class named after the application identifier. The main-thread dispatch
// queues tasks and posts one message to a message-only window of the UI thread, whose
// procedure runs everything queued; a posted message (unlike a thread message) survives the
// modal loops of moving or sizing a window.
#include <windows.h>

#include <shobjidl.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/icon_loader.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/window_adapter.h"
#include "shell/backend.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using win32::Win32Window;

constexpr UINT WM_ZELK_DISPATCH = WM_APP + 1;
constexpr wchar_t DISPATCH_CLASS[] = L"zelk-dispatch";

// Shared between the UI thread and dispatching threads.
struct DispatchState {
  std::mutex mutex;
  bool posted = false;  // a WM_ZELK_DISPATCH is on its way for what the queue holds
  HWND window = nullptr;
  std::deque<Task> queue;
};

void run_queued(DispatchState& state) {
  std::deque<Task> batch;
  {
    std::lock_guard lock(state.mutex);
    batch.swap(state.queue);
    state.posted = false;
  }
  for (auto& task : batch) {
    task();
  }
}

LRESULT CALLBACK dispatch_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
  } else if (message == WM_ZELK_DISPATCH) {
    if (auto* state = reinterpret_cast<DispatchState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      run_queued(*state);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<win32::UniqueWindow> create_dispatch_window(DispatchState& state) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatch_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = DISPATCH_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(ErrorCode::failed, win32::last_error_text("RegisterClassExW"));
  }
  HWND window =
      CreateWindowExW(0, DISPATCH_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), &state);
  if (window == nullptr) {
    return fail(ErrorCode::failed, win32::last_error_text("CreateWindowExW"));
  }
  return win32::UniqueWindow(window);
}

class Win32Backend final : public ShellBackend {
 public:
  Result<> prepare_loop(const ApplicationContext& /*context*/) override {
    // Geometry is in physical pixels; the manifest declares no DPI awareness, so the shell
    // asks for it before any window exists. An error means it was set already.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view control lives in a single-threaded apartment on the UI thread.
    com_.emplace(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto dispatch_window = create_dispatch_window(dispatch_);
    if (!dispatch_window) {
      return std::unexpected(dispatch_window.error());
    }
    dispatch_window_ = std::move(*dispatch_window);
    dispatch_.window = dispatch_window_.get();
    return {};
  }

  Result<> prepare_windows(const ApplicationContext& context) override {
    class_name_ = win32::widen(context.config.identifier);
    // The taskbar groups windows by this id; the Start-menu shortcut carries the same one, so a
    // pinned shortcut and the running window are one button. A refusal leaves the default group.
    SetCurrentProcessExplicitAppUserModelID(class_name_.c_str());
    if (context.default_window_icon) {
      icon_ = win32::icon_from_rgba(*context.default_window_icon);
    }
    return Win32Window::register_class(class_name_);
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry, WindowGone gone) override {
    auto created = Win32Window::create(class_name_, entry, icon_.get(), std::move(gone));
    if (!created) {
      return std::unexpected(created.error());
    }
    return std::shared_ptr<Window>(std::move(*created));
  }

  Result<std::filesystem::path> app_config_dir(const ApplicationContext& context) override {
    return win32::app_config_dir(context.config.identifier);
  }
  Result<std::filesystem::path> app_local_data_dir(const ApplicationContext& context) override {
    return win32::app_local_data_dir(context.config.identifier);
  }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return win32::create_profile(dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    return win32::create_webview(window, profile, std::move(options));
  }

  WebViewSupport webview_support() const override { return win32::webview_support(); }

  Result<> queue(Task task) override {
    std::unique_lock lock(dispatch_.mutex);
    dispatch_.queue.push_back(std::move(task));
    if (!dispatch_.posted) {
      if (!PostMessageW(dispatch_.window, WM_ZELK_DISPATCH, 0, 0)) {
        // Nothing would ever run it; the caller learns that it was dropped.
        Task dropped = std::move(dispatch_.queue.back());
        dispatch_.queue.pop_back();
        lock.unlock();
        return fail(ErrorCode::refused, win32::last_error_text("PostMessageW"));
      }
      dispatch_.posted = true;
    }
    return {};
  }

  // Windows tells the session's end to the windows themselves, not to the loop.
  int run_loop(Task ready, Task /*end_requested*/) override {
    ready();
    MSG message{};
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        return static_cast<int>(message.wParam);
      }
      if (got == -1) {
        return 1;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void quit_loop(int status) override { PostQuitMessage(status); }

  void drop_queued() override {
    std::deque<Task> dropped;
    std::lock_guard lock(dispatch_.mutex);
    dropped.swap(dispatch_.queue);
  }

  // The COM apartment goes last, on the UI thread, after everything that lived in it.
  void release() override {
    dispatch_window_.reset();
    icon_.reset();
    com_.reset();
  }

 private:
  DispatchState dispatch_;  // before the dispatch window, which points at it, so it outlives it
  std::optional<win32::ComApartment> com_;
  win32::UniqueWindow dispatch_window_;
  std::wstring class_name_;
  win32::UniqueIcon icon_;
};

}  // namespace

std::unique_ptr<Shell> create_shell() {
  return std::make_unique<Shell>(std::make_shared<Win32Backend>(), system_services());
}

}  // namespace zelk
