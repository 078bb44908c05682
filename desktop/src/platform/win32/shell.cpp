// The desktop shell on Windows. The UI thread runs a GetMessage loop; windows are top-level
// Win32 windows of one class named after the application identifier. The main-thread dispatch
// queues tasks and posts one message to a message-only window of the UI thread, whose
// procedure runs everything queued; a posted message (unlike a thread message) survives the
// modal loops of moving or sizing a window. Once the loop has ended the dispatch refuses.
#include <windows.h>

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
#include "shell/facility.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using win32::Win32Window;

constexpr UINT WM_ZELK_DISPATCH = WM_APP + 1;
constexpr wchar_t DISPATCH_CLASS[] = L"zelk-dispatch";

// Shared between the UI thread and dispatching threads; outlives the application object.
struct DispatchState {
  std::mutex mutex;
  bool loop_ended = false;
  bool posted = false;  // a WM_ZELK_DISPATCH is on its way for what the queue holds
  DWORD ui_thread = 0;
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

class Win32Application final : public Application, public std::enable_shared_from_this<Win32Application> {
 public:
  Win32Application(ApplicationContext context, std::vector<std::unique_ptr<Facility>>& facilities,
                   std::shared_ptr<DispatchState> dispatch)
      : context_(std::move(context)),
        facilities_(facilities),
        dispatch_(std::move(dispatch)),
        class_name_(win32::widen(context_.config.identifier)) {}

  Result<> prepare_windows() {
    if (context_.default_window_icon) {
      icon_ = win32::icon_from_rgba(*context_.default_window_icon);
    }
    return Win32Window::register_class(class_name_);
  }

  const ApplicationContext& context() const override { return context_; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->label() == label) {
        return window;
      }
    }
    return nullptr;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry) override {
    if (get_window(entry.label)) {
      return fail("a window labelled \"" + entry.label + "\" already exists");
    }
    auto created = Win32Window::create(class_name_, entry, icon_.get(), [weak = weak_from_this()](Win32Window& window) {
      if (auto app = weak.lock()) {
        app->window_destroyed(window);
      }
    });
    if (!created) {
      return std::unexpected(created.error());
    }
    auto window = *created;
    windows_.push_back(window);
    if (entry.options.visible) {
      (void)window->show();
    }
    auto self = shared_from_this();
    for (const auto& facility : facilities_) {
      facility->on_window_created(self, window);
    }
    return std::shared_ptr<Window>(window);
  }

  Result<std::filesystem::path> app_config_dir() override { return win32::app_config_dir(context_.config.identifier); }
  Result<std::filesystem::path> app_local_data_dir() override {
    return win32::app_local_data_dir(context_.config.identifier);
  }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return win32::create_profile(dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    return win32::create_webview(window, profile, std::move(options));
  }

  Result<> dispatch(Task task) override {
    std::unique_lock lock(dispatch_->mutex);
    if (dispatch_->loop_ended) {
      return fail(ErrorCode::refused, "the event loop has ended");
    }
    if (GetCurrentThreadId() == dispatch_->ui_thread) {
      lock.unlock();
      task();
      return {};
    }
    dispatch_->queue.push_back(std::move(task));
    if (!dispatch_->posted) {
      if (!PostMessageW(dispatch_->window, WM_ZELK_DISPATCH, 0, 0)) {
        // Nothing would ever run it; the caller learns that it was dropped.
        Task dropped = std::move(dispatch_->queue.back());
        dispatch_->queue.pop_back();
        lock.unlock();
        return fail(ErrorCode::refused, win32::last_error_text("PostMessageW"));
      }
      dispatch_->posted = true;
    }
    return {};
  }

  std::span<const std::unique_ptr<Facility>> facilities() const override { return facilities_; }

  // Windows still open when the shell releases its resources go without events.
  void close_all_windows() {
    auto windows = std::move(windows_);
    windows.clear();
  }

 private:
  void window_destroyed(Win32Window& window) {
    std::erase_if(windows_, [&](const auto& open) { return open.get() == &window; });
    if (windows_.empty()) {
      PostQuitMessage(0);  // the last window has closed: the exit request, which nothing vetoes
    }
  }

  ApplicationContext context_;
  std::vector<std::unique_ptr<Facility>>& facilities_;
  std::shared_ptr<DispatchState> dispatch_;
  std::wstring class_name_;
  win32::UniqueIcon icon_;  // declared before the windows, so that it outlives them
  std::vector<std::shared_ptr<Win32Window>> windows_;
};

class Win32Shell final : public Shell {
 public:
  ~Win32Shell() override { release(); }

  void register_facility(std::unique_ptr<Facility> facility) override { facilities_.push_back(std::move(facility)); }

  Result<AppHandle> build(ApplicationContext context) override {
    dispatch_->ui_thread = GetCurrentThreadId();
    // Geometry is in physical pixels; the manifest declares no DPI awareness, so the shell
    // asks for it before any window exists. An error means it was set already.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view control lives in a single-threaded apartment on the UI thread.
    com_.emplace(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto dispatch_window = create_dispatch_window(*dispatch_);
    if (!dispatch_window) {
      return std::unexpected(dispatch_window.error());
    }
    dispatch_window_ = std::move(*dispatch_window);
    dispatch_->window = dispatch_window_.get();
    app_ = std::make_shared<Win32Application>(std::move(context), facilities_, dispatch_);
    for (const auto& facility : facilities_) {
      auto started = facility->initialize(app_);
      if (!started) {
        return std::unexpected(started.error());
      }
      if (*started == FacilityStart::end_process) {
        release();
        std::exit(0);
      }
    }
    if (auto prepared = app_->prepare_windows(); !prepared) {
      return std::unexpected(prepared.error());
    }
    return AppHandle(app_);
  }

  int run(std::move_only_function<void(const AppHandle&)> on_ready) override {
    on_ready(app_);
    MSG message{};
    int code = 0;
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        code = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1) {
        code = 1;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    end_loop();
    for (const auto& facility : facilities_) {
      facility->on_exit(app_);
    }
    release();
    return code;
  }

 private:
  void end_loop() {
    std::deque<Task> dropped;
    std::lock_guard lock(dispatch_->mutex);
    dispatch_->loop_ended = true;
    dropped.swap(dispatch_->queue);
  }

  // Facilities go in reverse order of registration, so the instance lock is released last.
  void release() {
    end_loop();
    while (!facilities_.empty()) {
      facilities_.pop_back();
    }
    if (app_) {
      app_->close_all_windows();
    }
    dispatch_window_.reset();
  }

  std::vector<std::unique_ptr<Facility>> facilities_;
  std::shared_ptr<DispatchState> dispatch_ = std::make_shared<DispatchState>();
  std::optional<win32::ComApartment> com_;
  win32::UniqueWindow dispatch_window_;
  std::shared_ptr<Win32Application> app_;
};

}  // namespace

std::unique_ptr<Shell> create_shell() { return std::make_unique<Win32Shell>(); }

}  // namespace zelk
