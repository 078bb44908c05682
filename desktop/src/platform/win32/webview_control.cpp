// The main window's web view on Windows: the Chromium-based web view control, through its
// published COM interfaces and its loader DLL, which sits beside the program.
//
// The control is made asynchronously (environment, then controller and its view); create_webview
// waits for that by running the UI thread's messages, as the control needs, so the caller gets a
// ready web view or the control's error. Everything the page may do is decided by the core's
// hooks and rules; this file translates between the control's events and them:
// NavigationStarting (top-level only, redirects included) asks the navigation hook and cancels
// what it refuses; NewWindowRequested is always handled with no window, and the new-window hook
// sees the address; a clipboard read is granted to in-window origins; HTTP authentication is
// cancelled for every other host; a posted text reaches the message handler with the source
// address the control reports, never one the page supplies. A handler that cannot finish (no
// address, an exception) refuses what its event lets it refuse, and never lets an exception
// into the control. The control's own download UI, permission prompts and browser keys stay on.
//
// A renderer that ends takes the page with it, and a browser process that ends takes the whole
// control: the page is then loaded again or the offline page shown, in a new control if need be.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "nav/nav.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "window/page_message.h"

namespace zelk::win32 {
namespace {

constexpr std::string_view RUNTIME_MISSING = "the web view runtime is not installed";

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

// Reads a text the control hands over through an [out] argument; nothing when it has none.
template <class Source>
std::optional<std::string> read_text(Source* source, HRESULT (STDMETHODCALLTYPE Source::*getter)(LPWSTR*)) {
  CoTaskText text;
  if (FAILED((source->*getter)(&text.raw)) || text.raw == nullptr) {
    return std::nullopt;
  }
  return text.utf8();
}

// What a handler leaves behind when it cannot finish: the refusal its event allows, if any.
template <class... Args>
void refuse(Args... /*args*/) {}
void refuse(ICoreWebView2* /*sender*/, ICoreWebView2NavigationStartingEventArgs* args) {
  if (args != nullptr) {
    args->put_Cancel(TRUE);
  }
}
void refuse(ICoreWebView2* /*sender*/, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args != nullptr) {
    args->put_Handled(TRUE);
  }
}
void refuse(ICoreWebView2* /*sender*/, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
  if (args != nullptr) {
    args->put_Cancel(TRUE);
  }
}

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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // What the handler does may remove it from the control (a hook that closes the window).
    AddRef();
    HRESULT result = E_UNEXPECTED;
    // The control is not C++: an exception reaching it would end the process.
    try {
      result = function_(args...);
    } catch (...) {
      refuse(args...);
    }
    Release();
    return result;
  }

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

std::unexpected<Error> com_error(std::string_view what, HRESULT hr) {
  return fail(ErrorCode::failed, hresult_text(what, hr));
}

// The loader's answer when the control's runtime is not on the system is "file not found".
std::unexpected<Error> environment_error(std::string_view what, HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return fail(ErrorCode::not_found, std::string(RUNTIME_MISSING));
  }
  return com_error(what, hr);
}

// Runs the UI thread's messages until `done`. The loop's end is passed on to the outer loop.
Result<> wait_for(const std::function<bool()>& done) {
  MSG message{};
  while (!done()) {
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

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// The loader's entry point. The loader is never unloaded: the control's objects and threads run
// its code for as long as the process lives, so it is pinned when it is first loaded.
Result<CreateEnvironment> load_environment_factory() {
  // Only the program's own folder: a loader anywhere else on the search path is never taken.
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (loader == nullptr) {
    const DWORD code = GetLastError();
    if (code == ERROR_MOD_NOT_FOUND) {
      return fail(ErrorCode::not_found,
                  std::string(RUNTIME_MISSING) + ": WebView2Loader.dll is missing from the program's folder");
    }
    return fail(ErrorCode::failed, error_text("cannot load WebView2Loader.dll", code));
  }
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(loader), &pinned);
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return fail(ErrorCode::not_found,
                last_error_text("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"));
  }
  return create;
}

// ---- After a crash ----------------------------------------------------------------------------

enum class AfterCrash { reload, offline_page };

// What the main frame shows once the process that rendered it has ended: the same address again
// when it is an in-window web page; otherwise (the offline page itself, about:, data:, an address
// the control could not tell) the offline page, which returns to the application once the
// server answers.
AfterCrash after_crash(const std::optional<std::string>& address) {
  if (address && address->starts_with("http") && classify_url(*address) == UrlClass::Allow) {
    return AfterCrash::reload;
  }
  return AfterCrash::offline_page;
}

// ---- The control --------------------------------------------------------------------------------

// One control: environment, controller and view, and the handlers the view holds for us, which
// go before the controller is closed. A browser process that ends takes its control with it.
struct Session {
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  Com<ICoreWebView2_10> view10;  // null on runtimes without the authentication event
  std::optional<EventRegistrationToken> navigation, new_window, permission, message, process_failed, authentication;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (view) {
      remove(view.get(), &ICoreWebView2::remove_NavigationStarting, navigation);
      remove(view.get(), &ICoreWebView2::remove_NewWindowRequested, new_window);
      remove(view.get(), &ICoreWebView2::remove_PermissionRequested, permission);
      remove(view.get(), &ICoreWebView2::remove_WebMessageReceived, message);
      remove(view.get(), &ICoreWebView2::remove_ProcessFailed, process_failed);
    }
    if (view10) {
      remove(view10.get(), &ICoreWebView2_10::remove_BasicAuthenticationRequested, authentication);
    }
    view10.reset();
    view.reset();
    if (controller) {
      controller->Close();
    }
    controller.reset();
    environment.reset();
  }

 private:
  template <class View>
  static void remove(View* view, HRESULT (STDMETHODCALLTYPE View::*remover)(EventRegistrationToken),
                     const std::optional<EventRegistrationToken>& token) {
    if (token) {
      (view->*remover)(*token);
    }
  }
};

// Calls what it holds at most once: a creation's outcome can be reported by the call that starts
// it and by its completion handler.
class Reply {
 public:
  explicit Reply(std::function<void(Result<>)> report) : report_(std::move(report)) {}
  void operator()(Result<> outcome) {
    if (auto report = std::exchange(report_, nullptr)) {
      report(std::move(outcome));
    }
  }

 private:
  std::function<void(Result<>)> report_;
};

// Everything of one web view; the window reaches it as its content while it lives.
class Control final : public WindowContent, public std::enable_shared_from_this<Control> {
 public:
  Control(HWND window, std::filesystem::path user_data, CreateEnvironment factory, WebViewOptions options)
      : window_(window),
        user_data_(std::move(user_data)),
        factory_(factory),
        options_(std::make_shared<const WebViewOptions>(std::move(options))) {}

  void fit(const RECT& client) override {
    if (session_) {
      session_->controller->put_Bounds(client);
    }
  }
  void moved() override {
    if (session_) {
      session_->controller->NotifyParentWindowPositionChanged();
    }
  }
  void take_focus() override {
    if (session_) {
      session_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  // Makes a control and, once it is ready, loads `address` in it (the first document when there
  // is none). `reply` hears the outcome on the UI thread, unless this object has gone first.
  void start(std::optional<std::string> address, std::shared_ptr<Reply> reply);

  Result<> run_script(const std::string& script) {
    if (!session_) {
      return fail(ErrorCode::refused, "the web view is being made again");
    }
    const HRESULT hr = session_->view->ExecuteScript(widen(script).c_str(), nullptr);
    return FAILED(hr) ? Result<>(com_error("ExecuteScript", hr)) : Result<>();
  }
  Result<> navigate(const std::string& url) {
    if (!session_) {
      return fail(ErrorCode::refused, "the web view is being made again");
    }
    const HRESULT hr = session_->view->Navigate(widen(url).c_str());
    return FAILED(hr) ? Result<>(com_error("Navigate", hr)) : Result<>();
  }

 private:
  void environment_ready(std::optional<std::string> address, std::shared_ptr<Reply> reply, HRESULT result,
                         ICoreWebView2Environment* environment);
  void controller_ready(std::shared_ptr<Session> next, const std::optional<std::string>& address,
                        const std::shared_ptr<Reply>& reply, HRESULT result, ICoreWebView2Controller* controller);
  Result<> prepare(Session& next, const std::optional<std::string>& address);
  Result<> configure(Session& next) const;
  Result<> subscribe(Session& next);
  void renderer_ended();
  void browser_ended();

  HWND window_;
  std::filesystem::path user_data_;
  CreateEnvironment factory_;
  std::shared_ptr<const WebViewOptions> options_;  // shared with the handlers
  std::shared_ptr<Session> session_;               // null while a replacement is being made
  std::shared_ptr<Session> ended_;                 // the one a browser process took, until it is replaced
};

void Control::start(std::optional<std::string> address, std::shared_ptr<Reply> reply) {
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [self = weak_from_this(), address, reply](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto control = self.lock()) {
              control->environment_ready(address, reply, result, environment);
            }
            return S_OK;
          });
  const HRESULT started = factory_(nullptr, user_data_.c_str(), nullptr, handler.get());
  if (FAILED(started)) {
    (*reply)(environment_error("CreateCoreWebView2EnvironmentWithOptions", started));
  }
}

void Control::environment_ready(std::optional<std::string> address, std::shared_ptr<Reply> reply, HRESULT result,
                                ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    (*reply)(environment_error("the web view's environment", FAILED(result) ? result : E_POINTER));
    return;
  }
  auto next = std::make_shared<Session>();
  next->environment = Com<ICoreWebView2Environment>::retain(environment);
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          // The session leaves the handler when it is called: the environment holds the handler.
          [self = weak_from_this(), next, address, reply](HRESULT outcome,
                                                          ICoreWebView2Controller* controller) mutable {
            auto session = std::move(next);
            if (auto control = self.lock(); control && session) {
              control->controller_ready(std::move(session), address, reply, outcome, controller);
            }
            return S_OK;
          });
  if (const HRESULT hr = next->environment->CreateCoreWebView2Controller(window_, handler.get()); FAILED(hr)) {
    (*reply)(com_error("CreateCoreWebView2Controller", hr));
  }
}

void Control::controller_ready(std::shared_ptr<Session> next, const std::optional<std::string>& address,
                               const std::shared_ptr<Reply>& reply, HRESULT result,
                               ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    (*reply)(com_error("the web view's controller", FAILED(result) ? result : E_POINTER));
    return;
  }
  next->controller = Com<ICoreWebView2Controller>::retain(controller);
  if (auto prepared = prepare(*next, address); !prepared) {
    (*reply)(prepared);
    return;
  }
  session_ = std::move(next);
  ended_.reset();
  (*reply)({});
}

Result<> Control::prepare(Session& next, const std::optional<std::string>& address) {
  const HRESULT got = next.controller->get_CoreWebView2(next.view.put());
  if (FAILED(got) || !next.view) {
    return com_error("ICoreWebView2Controller::get_CoreWebView2", FAILED(got) ? got : E_POINTER);
  }
  if (auto configured = configure(next); !configured) {
    return configured;
  }
  if (auto subscribed = subscribe(next); !subscribed) {
    return subscribed;
  }
  if (const HRESULT hr = next.view->AddScriptToExecuteOnDocumentCreated(IPC_SCRIPT, nullptr); FAILED(hr)) {
    return com_error("AddScriptToExecuteOnDocumentCreated", hr);
  }
  RECT client{};
  GetClientRect(window_, &client);
  next.controller->put_Bounds(client);
  next.controller->put_IsVisible(TRUE);
  if (address) {
    if (const HRESULT hr = next.view->Navigate(widen(*address).c_str()); FAILED(hr)) {
      return com_error("Navigate", hr);
    }
  } else if (const HRESULT hr = next.view->NavigateToString(widen(options_->html).c_str()); FAILED(hr)) {
    // The first document's address is about:blank.
    return com_error("NavigateToString", hr);
  }
  return {};
}

Result<> Control::configure(Session& next) const {
  Com<ICoreWebView2Settings> settings;
  if (const HRESULT hr = next.view->get_Settings(settings.put()); FAILED(hr) || !settings) {
    return com_error("ICoreWebView2::get_Settings", FAILED(hr) ? hr : E_POINTER);
  }
  settings->put_AreDevToolsEnabled(options_->developer_tools ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // Older runtimes have no swipe setting; they keep their default.
  Com<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(settings6.put()))) &&
      settings6) {
    settings6->put_IsSwipeNavigationEnabled(options_->swipe_navigation ? TRUE : FALSE);
  }
  return {};
}

Result<> Control::subscribe(Session& next) {
  const auto& options = options_;
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        // An address the control cannot tell is not one the hook could allow.
        const auto uri = read_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
        if (!uri || !options->navigation_hook(*uri)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        // Handled with no new web view: the control opens no window and waits for none.
        args->put_Handled(TRUE);
        if (const auto uri = read_text(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri)) {
          options->new_window_hook(*uri);
        }
        return S_OK;
      });
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        // Clipboard reads are granted to in-window origins; every other request is the control's
        // to put to the user.
        COREWEBVIEW2_PERMISSION_KIND kind{};
        if (options->clipboard_read && SUCCEEDED(args->get_PermissionKind(&kind)) &&
            kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) {
          const auto origin = read_text(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri);
          if (origin && classify_url(*origin) == UrlClass::Allow) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
          }
        }
        return S_OK;
      });
  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto source = read_text(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
        const auto text = read_text(args, &ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString);
        if (source && text) {  // anything but a text is dropped here
          deliver_page_message(options->message_handler, *source, *text);
        }
        return S_OK;
      });
  auto process_failed =
      make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [self = weak_from_this()](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
              return E_POINTER;
            }
            auto control = self.lock();
            if (!control) {
              return S_OK;
            }
            // The control recovers from the others itself; a frame's renderer takes only that frame.
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              control->renderer_ended();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              control->browser_ended();
            }
            return S_OK;
          });

  // Each token is kept as soon as its handler is in, so that the session removes what it added.
  auto keep = [](HRESULT added, const EventRegistrationToken& token, std::optional<EventRegistrationToken>& slot,
                 const char* what) -> Result<> {
    if (FAILED(added)) {
      return com_error(what, added);
    }
    slot = token;
    return {};
  };
  ICoreWebView2* view = next.view.get();
  EventRegistrationToken token{};
  Result<> added =
      keep(view->add_NavigationStarting(navigation.get(), &token), token, next.navigation, "add_NavigationStarting");
  if (added) {
    added =
        keep(view->add_NewWindowRequested(new_window.get(), &token), token, next.new_window, "add_NewWindowRequested");
  }
  if (added) {
    added = keep(view->add_PermissionRequested(permission.get(), &token), token, next.permission,
                 "add_PermissionRequested");
  }
  if (added) {
    added = keep(view->add_WebMessageReceived(message.get(), &token), token, next.message, "add_WebMessageReceived");
  }
  if (added) {
    added =
        keep(view->add_ProcessFailed(process_failed.get(), &token), token, next.process_failed, "add_ProcessFailed");
  }
  if (!added) {
    return added;
  }

  // Runtimes before the authentication event show their own prompt for every host.
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_10, reinterpret_cast<void**>(next.view10.put()))) || !next.view10) {
    next.view10.reset();
    return {};
  }
  auto authentication = make_handler<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2BasicAuthenticationRequestedEventArgs*>(
      IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        // Only an in-window host may ask the user for a password, in the control's own prompt.
        const auto uri = read_text(args, &ICoreWebView2BasicAuthenticationRequestedEventArgs::get_Uri);
        if (!uri || classify_url(*uri) != UrlClass::Allow) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  return keep(next.view10->add_BasicAuthenticationRequested(authentication.get(), &token), token, next.authentication,
              "add_BasicAuthenticationRequested");
}

void Control::renderer_ended() {
  if (!session_) {
    return;
  }
  ICoreWebView2* view = session_->view.get();
  if (after_crash(read_text(view, &ICoreWebView2::get_Source)) == AfterCrash::reload) {
    view->Reload();
  } else {
    view->NavigateToString(widen(options_->html).c_str());
  }
}

void Control::browser_ended() {
  if (!session_) {
    return;  // a replacement is being made already
  }
  std::optional<std::string> address = read_text(session_->view.get(), &ICoreWebView2::get_Source);
  if (after_crash(address) == AfterCrash::offline_page) {
    address.reset();
  }
  // Released once the replacement is in place: this runs inside one of its handlers.
  ended_ = std::move(session_);
  // A control that cannot be made again would leave the window blank for good: the window
  // closes instead, and the program ends as it does when the user closes it.
  start(std::move(address), std::make_shared<Reply>([window = window_](const Result<>& outcome) {
          if (!outcome) {
            PostMessageW(window, WM_CLOSE, 0, 0);
          }
        }));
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
  auto factory = load_environment_factory();
  if (!factory) {
    return std::unexpected(factory.error());
  }
  const bool focus = options.focus_on_creation;
  auto control = std::make_shared<Control>(hwnd, profile.data_directory(), *factory, std::move(options));
  // Shared with the creation's handlers, which may still run after a wait that gave up.
  auto outcome = std::make_shared<std::optional<Result<>>>();
  control->start(std::nullopt, std::make_shared<Reply>([outcome](Result<> result) { *outcome = std::move(result); }));
  if (auto waited = wait_for([&outcome] { return outcome->has_value(); }); !waited) {
    return std::unexpected(waited.error());
  }
  if (!**outcome) {
    return std::unexpected((*outcome)->error());
  }
  // Fits the view to the client area now and on every resize.
  if (auto attached = attach_content(window, control); !attached) {
    return std::unexpected(attached.error());
  }
  if (focus) {
    control->take_focus();
  }
  return std::make_unique<ControlWebView>(std::move(control));
}

}  // namespace zelk::win32
