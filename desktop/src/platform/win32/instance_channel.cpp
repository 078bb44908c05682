// The instance channel on Windows: a named mutex in the logon's own namespace as the lock, and
// a hidden, zero-sized, non-activating tool window (found by class and title) that receives the
// hand-over as one WM_COPYDATA message. The window belongs to the UI thread, so the shell's
// message loop dispatches the message there, between its other events.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "shell/instance_channel.h"

namespace zelk {
namespace {

constexpr DWORD HANDOVER_WINDOW_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
static_assert(HANDOVER_WINDOW_EX_STYLE == 0x080800A0);
static_assert(static_cast<DWORD>(WS_POPUP | WS_VISIBLE) == 0x90000000u);
static_assert(sizeof(WNDCLASSEXW) == 80);

// The hand-over context: owned by the window from WM_CREATE until WM_DESTROY.
LRESULT CALLBACK handover_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY: {
      auto* receiver = reinterpret_cast<HandoverReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete receiver;
      return 0;
    }
    case WM_COPYDATA: {
      auto* receiver = reinterpret_cast<HandoverReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (receiver != nullptr && data != nullptr && *receiver) {
        const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
        // A null lpData is an empty text, whatever cbData says.
        (*receiver)(static_cast<std::uint64_t>(data->dwData), bytes != nullptr
                                                                  ? std::span<const std::uint8_t>(bytes, data->cbData)
                                                                  : std::span<const std::uint8_t>());
      }
      return 1;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32InstanceChannel final : public InstanceChannel {
 public:
  ~Win32InstanceChannel() override { release(); }

  Result<InstanceRole> acquire_lock(std::string_view app_id) override {
    const std::string id(app_id);
    mutex_name_ = win32::widen(id + "-sim");
    class_name_ = win32::widen(id + "-sic");
    window_title_ = win32::widen(id + "-siw");
    // No namespace prefix: the name lives in this logon's own namespace.
    win32::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutex_name_.c_str()));
    const DWORD error = GetLastError();
    if (!mutex) {
      return fail(ErrorCode::io, win32::error_text("CreateMutexW", error));
    }
    if (error == ERROR_ALREADY_EXISTS) {
      return InstanceRole::later;  // the handle to the other copy's mutex closes here
    }
    mutex_ = std::move(mutex);
    return InstanceRole::first;
  }

  bool find_peer() override {
    peer_ = FindWindowW(class_name_.c_str(), window_title_.c_str());
    if (peer_ == nullptr) {
      return false;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(peer_, &process);
    if (process != 0) {
      // Lets the running copy take the foreground when it brings its window forward.
      AllowSetForegroundWindow(process);
    }
    return true;
  }

  Result<> send_handover(std::uint64_t kind, std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds timeout) override {
    if (peer_ == nullptr) {
      return fail(ErrorCode::not_found, "no hand-over window found");
    }
    if (bytes.size() > 0xffffffffu) {
      return fail(ErrorCode::invalid_input, "hand-over text too long");
    }
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(kind);
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = const_cast<std::uint8_t*>(bytes.data());  // the receiver only reads it
    const auto wait = static_cast<UINT>(timeout.count() < 0 ? 0 : timeout.count());
    if (SendMessageTimeoutW(peer_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, wait, nullptr) == 0) {
      const DWORD error = GetLastError();
      return fail(error == ERROR_TIMEOUT ? ErrorCode::timed_out : ErrorCode::io,
                  win32::error_text("SendMessageTimeoutW", error));
    }
    return {};
  }

  Result<> serve(HandoverReceiver receiver) override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = 0;
    window_class.lpfnWndProc = handover_window_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = class_name_.c_str();
    RegisterClassExW(&window_class);  // an already registered class is fine

    auto context = std::make_unique<HandoverReceiver>(std::move(receiver));
    HWND window = CreateWindowExW(HANDOVER_WINDOW_EX_STYLE, class_name_.c_str(), window_title_.c_str(), 0, 0, 0, 0, 0,
                                  nullptr, nullptr, module, context.get());
    if (window == nullptr) {
      // Creation fails only before WM_CREATE (which always succeeds), so the context was never
      // adopted by a window and is freed here.
      return fail(ErrorCode::io, win32::last_error_text("CreateWindowExW"));
    }
    context.release();  // the window frees it on WM_DESTROY
    window_.reset(window);
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    return {};
  }

  void release() override {
    window_.reset();
    if (mutex_) {
      ReleaseMutex(mutex_.get());
      mutex_.reset();
    }
  }

 private:
  std::wstring mutex_name_, class_name_, window_title_;
  win32::UniqueHandle mutex_;
  win32::UniqueWindow window_;
  HWND peer_ = nullptr;  // another process's window: not ours to destroy
};

}  // namespace

std::unique_ptr<InstanceChannel> create_system_instance_channel() { return std::make_unique<Win32InstanceChannel>(); }

std::string current_working_directory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) {
    return {};
  }
  std::wstring path(needed, L'\0');
  const DWORD written = GetCurrentDirectoryW(needed, path.data());
  if (written == 0 || written >= needed) {
    return {};
  }
  path.resize(written);
  return win32::narrow(path);
}

}  // namespace zelk
