// The main window's web view on Windows: the Chromium-based web view control, through its
// published COM interfaces and its loader DLL, which sits beside the program.
//
// The control is created asynchronously (environment, then controller); create_webview waits
// for both by running the UI thread's messages, as the control needs, so the caller gets a
// ready web view or the control's error. Everything the page may do is decided by the core's
// hooks; this file only translates between the control's events and them:
// NavigationStarting (top-level only, redirects included) asks the navigation hook and cancels
// what it refuses; NewWindowRequested is always handled with no window, after the new-window
// hook has seen the address; a clipboard-read permission is granted; a posted text reaches the
// message handler with the source address the control reports, never one the page supplies.
#include <windows.h>

// Newer SDK headers mark virtual functions for a compiler check that mingw-w64 does not know.
#ifndef DECLSPEC_XFGVIRT
#define DECLSPEC_XFGVIRT(base, func)
#endif
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"

namespace zelk::win32 {
namespace {

// Defines window.ipc before any script of the page runs. postMessage is taken from the control's
// object at that moment, so a page that later replaces chrome.webview cannot redirect it.
constexpr wchar_t IPC_SCRIPT[] =
    LR"js((() => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: (text) => post(text) }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();)js";

// An owning COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  // Adds a reference of our own (an [in] argument of a callback).
  static Com retain(T* raw) {
    Com owned;
    owned.raw_ = raw;
    if (raw != nullptr) {
      raw->AddRef();
    }
    return owned;
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For an [out] argument, which hands over a reference.
  T** put() {
    reset();
    return &raw_;
  }
  void reset() {
    if (raw_ != nullptr) {
      std::exchange(raw_, nullptr)->Release();
    }
  }

 private:
  T* raw_ = nullptr;
};

// Text the control allocated with CoTaskMemAlloc.
struct CoTaskText {
  LPWSTR raw = nullptr;
  ~CoTaskText() { CoTaskMemFree(raw); }
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  std::string utf8() const { return raw != nullptr ? narrow(raw) : std::string(); }
};

// A COM object implementing one of the control's single-method handler interfaces. COM
// interfaces have no virtual destructor by design: the object deletes itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Handler() = default;
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// Makes a handler; the caller's reference is released once the control has taken its own.
template <class Interface, class... Args>
Com<Interface> make_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  Com<Interface> handler;
  *handler.put() = new Handler<Interface, Args...>(iid, std::move(function));
  return handler;
}

std::unexpected<Error> com_error(const char* what, HRESULT hr) {
  return fail(ErrorCode::failed, error_text(what, static_cast<std::uint32_t>(hr)));
}

// Runs the UI thread's messages until `done`. The loop's end is passed on to the outer loop.
Result<> wait_for(const bool& done) {
  MSG message{};
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return fail(ErrorCode::refused, "the event loop ended while the web view was being created");
    }
    if (got == -1) {
      return fail(ErrorCode::failed, last_error_text("GetMessageW"));
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return {};
}

// The outcome of one of the control's asynchronous creations. Shared with the completion
// handler, which may still run after its waiter gave up.
template <class T>
struct Pending {
  bool done = false;
  HRESULT outcome = E_FAIL;
  Com<T> result;
};

using CreateEnvironmentFn = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Everything of one web view; the window reaches it as its content while it lives.
class Control final : public WindowContent {
 public:
  ~Control() override {
    if (view_) {
      view_->remove_NavigationStarting(navigation_token_);
      view_->remove_NewWindowRequested(new_window_token_);
      view_->remove_PermissionRequested(permission_token_);
      view_->remove_WebMessageReceived(message_token_);
    }
    view_.reset();
    if (controller_) {
      controller_->Close();
    }
    controller_.reset();
    environment_.reset();
    // The loader goes last, after every object it made.
  }

  void fit(const RECT& client) override {
    if (controller_) {
      controller_->put_Bounds(client);
    }
  }
  void take_focus() override {
    if (controller_) {
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  Result<> create(HWND window, const std::filesystem::path& user_data, WebViewOptions options);

  Result<> run_script(const std::string& script) {
    const HRESULT hr = view_->ExecuteScript(widen(script).c_str(), nullptr);
    return FAILED(hr) ? Result<>(com_error("ExecuteScript", hr)) : Result<>();
  }
  Result<> navigate(const std::string& url) {
    const HRESULT hr = view_->Navigate(widen(url).c_str());
    return FAILED(hr) ? Result<>(com_error("Navigate", hr)) : Result<>();
  }

 private:
  Result<> create_environment(const std::filesystem::path& user_data);
  Result<> create_controller(HWND window);
  Result<> configure(const WebViewOptions& options);
  Result<> subscribe(std::shared_ptr<WebViewOptions> hooks);

  UniqueModule loader_;  // declared first: released after everything below
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  EventRegistrationToken navigation_token_{}, new_window_token_{}, permission_token_{}, message_token_{};
};

Result<> Control::create_environment(const std::filesystem::path& user_data) {
  // Only the program's own folder: a loader anywhere else on the search path is never taken.
  loader_.reset(LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
  if (!loader_) {
    return fail(ErrorCode::not_found, last_error_text("cannot load WebView2Loader.dll"));
  }
  auto* create = reinterpret_cast<CreateEnvironmentFn*>(
      reinterpret_cast<void*>(GetProcAddress(loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return fail(ErrorCode::not_found, last_error_text("CreateCoreWebView2EnvironmentWithOptions"));
  }
  auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [pending](HRESULT result, ICoreWebView2Environment* environment) {
            pending->outcome = result;
            pending->result = Com<ICoreWebView2Environment>::retain(environment);
            pending->done = true;
            return S_OK;
          });
  const HRESULT started = create(nullptr, user_data.c_str(), nullptr, handler.get());
  if (FAILED(started)) {
    return com_error("CreateCoreWebView2EnvironmentWithOptions", started);
  }
  if (auto waited = wait_for(pending->done); !waited) {
    return waited;
  }
  if (FAILED(pending->outcome) || !pending->result) {
    return com_error("the web view's environment", pending->outcome);
  }
  environment_ = std::move(pending->result);
  return {};
}

Result<> Control::create_controller(HWND window) {
  auto pending = std::make_shared<Pending<ICoreWebView2Controller>>();
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [pending](HRESULT result, ICoreWebView2Controller* controller) {
            pending->outcome = result;
            pending->result = Com<ICoreWebView2Controller>::retain(controller);
            pending->done = true;
            return S_OK;
          });
  const HRESULT started = environment_->CreateCoreWebView2Controller(window, handler.get());
  if (FAILED(started)) {
    return com_error("CreateCoreWebView2Controller", started);
  }
  if (auto waited = wait_for(pending->done); !waited) {
    return waited;
  }
  if (FAILED(pending->outcome) || !pending->result) {
    return com_error("the web view's controller", pending->outcome);
  }
  controller_ = std::move(pending->result);
  const HRESULT got = controller_->get_CoreWebView2(view_.put());
  if (FAILED(got) || !view_) {
    return com_error("ICoreWebView2Controller::get_CoreWebView2", got);
  }
  return {};
}

Result<> Control::configure(const WebViewOptions& options) {
  Com<ICoreWebView2Settings> settings;
  if (const HRESULT hr = view_->get_Settings(settings.put()); FAILED(hr) || !settings) {
    return com_error("ICoreWebView2::get_Settings", hr);
  }
  settings->put_AreDevToolsEnabled(options.developer_tools ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // Older runtimes have no swipe setting; they keep their default.
  Com<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(settings6.put()))) &&
      settings6) {
    settings6->put_IsSwipeNavigationEnabled(options.swipe_navigation ? TRUE : FALSE);
  }
  return {};
}

Result<> Control::subscribe(std::shared_ptr<WebViewOptions> hooks) {
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [hooks](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskText uri;
        args->get_Uri(&uri.raw);
        if (!hooks->navigation_hook(uri.utf8())) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [hooks](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        CoTaskText uri;
        args->get_Uri(&uri.raw);
        // Handled with no new web view: the control opens no window and waits for none.
        args->put_Handled(TRUE);
        hooks->new_window_hook(uri.utf8());
        return S_OK;
      });
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [hooks](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        COREWEBVIEW2_PERMISSION_KIND kind{};
        if (hooks->clipboard_read && SUCCEEDED(args->get_PermissionKind(&kind)) &&
            kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) {
          args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        }
        return S_OK;
      });
  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [hooks](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        CoTaskText source;
        CoTaskText text;
        if (FAILED(args->get_Source(&source.raw)) || FAILED(args->TryGetWebMessageAsString(&text.raw))) {
          return S_OK;  // not a text: dropped here
        }
        if (hooks->message_handler) {
          hooks->message_handler(source.utf8(), text.utf8());
        }
        return S_OK;
      });
  if (const HRESULT hr = view_->add_NavigationStarting(navigation.get(), &navigation_token_); FAILED(hr)) {
    return com_error("add_NavigationStarting", hr);
  }
  if (const HRESULT hr = view_->add_NewWindowRequested(new_window.get(), &new_window_token_); FAILED(hr)) {
    return com_error("add_NewWindowRequested", hr);
  }
  if (const HRESULT hr = view_->add_PermissionRequested(permission.get(), &permission_token_); FAILED(hr)) {
    return com_error("add_PermissionRequested", hr);
  }
  if (const HRESULT hr = view_->add_WebMessageReceived(message.get(), &message_token_); FAILED(hr)) {
    return com_error("add_WebMessageReceived", hr);
  }
  return {};
}

Result<> Control::create(HWND window, const std::filesystem::path& user_data, WebViewOptions options) {
  if (auto made = create_environment(user_data); !made) {
    return made;
  }
  if (auto made = create_controller(window); !made) {
    return made;
  }
  if (auto configured = configure(options); !configured) {
    return configured;
  }
  const std::wstring html = widen(options.html);
  const bool focus = options.focus_on_creation;
  if (auto subscribed = subscribe(std::make_shared<WebViewOptions>(std::move(options))); !subscribed) {
    return subscribed;
  }
  if (const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(IPC_SCRIPT, nullptr); FAILED(hr)) {
    return com_error("AddScriptToExecuteOnDocumentCreated", hr);
  }
  controller_->put_IsVisible(TRUE);
  // The first document's address is about:blank.
  if (const HRESULT hr = view_->NavigateToString(html.c_str()); FAILED(hr)) {
    return com_error("NavigateToString", hr);
  }
  if (focus) {
    take_focus();
  }
  return {};
}

class ControlWebView final : public WebView {
 public:
  explicit ControlWebView(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  Result<> run_script(const std::string& script) override { return control_->run_script(script); }
  Result<> navigate(const std::string& url) override { return control_->navigate(url); }

 private:
  std::shared_ptr<Control> control_;  // the window holds it only weakly
};

}  // namespace

Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile, WebViewOptions options) {
  HWND hwnd = native_window(window);
  if (hwnd == nullptr) {
    return fail(ErrorCode::not_found, "the window has no native window");
  }
  auto control = std::make_shared<Control>();
  if (auto created = control->create(hwnd, profile.data_directory(), std::move(options)); !created) {
    return std::unexpected(created.error());
  }
  // Fits the view to the client area now and on every resize.
  if (auto attached = attach_content(window, control); !attached) {
    return std::unexpected(attached.error());
  }
  return std::make_unique<ControlWebView>(std::move(control));
}

}  // namespace zelk::win32
