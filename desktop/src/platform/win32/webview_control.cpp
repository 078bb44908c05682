// The main window's web view on Windows: the Chromium-based web view control, through its
// published COM interfaces and its loader DLL, which sits beside the program.
//
// The control is made asynchronously (environment, then controller and its view); create_webview
// waits for that by running the UI thread's messages, as the control needs, so the caller gets a
// ready web view or the control's error. Everything the page may do is decided by the core's
// hooks and rules; the handlers of each concern (webview_*.cpp) translate between the control's
// events and them. The control's own download UI, permission prompts (for in-window origins)
// and browser keys stay on, with the program's keys added; the window's title follows the
// page's; the zoom level the user sets is the core's to remember and is applied to each control.
//
// A renderer that ends takes the page with it, and a browser process that ends takes the whole
// control: the page is then loaded again or the offline page shown, in a new control if need be.
// A load that fails is answered by the same rule (webview_recovery.cpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/win32/text.h"
#include "platform/win32/webview_handlers.h"
#include "platform/win32/win32_backend.h"
#include "window/badge.h"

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

// The script added to every document: window.ipc, and in the main frame the page's badge
// definitions (window/badge.h), which post through it.
std::wstring document_script() {
  return std::wstring(IPC_SCRIPT) + L"\n(() => {\n  if (window !== window.top || !window.ipc) return;\n  (" +
         widen(std::string(BADGE_API_FACTORY)) + L")(window.ipc.postMessage);\n})();";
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

// Why a renderer ended, as the core tells causes apart; older runtimes do not say.
PageEnd page_end_of(ICoreWebView2ProcessFailedEventArgs* args) {
  Com<ICoreWebView2ProcessFailedEventArgs2> detailed;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
  if (SUCCEEDED(
          args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(detailed.put()))) &&
      detailed && SUCCEEDED(detailed->get_Reason(&reason)) &&
      reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) {
    return PageEnd::out_of_memory;
  }
  return PageEnd::crashed;
}

// What the main frame shows once the process that rendered it has ended, as the core's recovery
// rule answers (reload an in-window page, or the offline page); without the rule, the control's
// own handling stays.
PageAction after_crash(const WebViewOptions& options, const std::optional<std::string>& address, PageEnd reason) {
  return options.recovery.page_end_handler ? options.recovery.page_end_handler(address.value_or(""), reason)
                                           : PageAction{};
}

// ---- The control --------------------------------------------------------------------------------

// What a new control loads first: a page by its address, or a document of the program's own,
// whose address is about:blank.
struct PageAddress {
  std::string url;
};
struct PageDocument {
  std::string html;
};
using FirstLoad = std::variant<PageAddress, PageDocument>;

// One control: environment, controller and view, and the handlers the view holds for us, which
// go before the controller is closed. A browser process that ends takes its control with it.
struct Session {
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  Subscriptions subscriptions;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    subscriptions.clear();
    view.reset();
    if (controller) {
      controller->Close();
    }
    controller.reset();
    environment.reset();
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
        options_(std::make_shared<const WebViewOptions>(std::move(options))),
        zoom_(options_->page.zoom_level) {}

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
  void system_event(SystemEvent event) override {
    if (session_ && options_->recovery.system_event_handler) {
      carry_out(session_->view.get(), options_->recovery.system_event_handler(event));
    }
  }
  // The window hears of each change of the machine's connectivity from now on.
  void watch_connectivity_changes() { connectivity_ = watch_connectivity(window_); }

  // Makes a control and, once it is ready, loads `first` in it. `reply` hears the outcome on the
  // UI thread, unless this object has gone first.
  void start(FirstLoad first, std::shared_ptr<Reply> reply);

  Result<> run_script(const std::string& script) {
    if (!session_) {
      return fail(ErrorCode::refused, "the web view is being made again");
    }
    return execute_script(session_->view.get(), script);
  }
  Result<> navigate(const std::string& url) {
    if (!session_) {
      return fail(ErrorCode::refused, "the web view is being made again");
    }
    const HRESULT hr = session_->view->Navigate(widen(url).c_str());
    return FAILED(hr) ? Result<>(com_error("Navigate", hr)) : Result<>();
  }
  std::string source() const {
    return session_ ? read_text(session_->view.get(), &ICoreWebView2::get_Source).value_or("") : std::string();
  }

 private:
  void environment_ready(FirstLoad first, std::shared_ptr<Reply> reply, HRESULT result,
                         ICoreWebView2Environment* environment);
  void controller_ready(std::shared_ptr<Session> next, const FirstLoad& first, const std::shared_ptr<Reply>& reply,
                        HRESULT result, ICoreWebView2Controller* controller);
  Result<> prepare(Session& next, const FirstLoad& first);
  Result<> configure(Session& next) const;
  Result<> subscribe(Session& next);
  void renderer_ended(PageEnd reason);
  void browser_ended();

  HWND window_;
  std::filesystem::path user_data_;
  CreateEnvironment factory_;
  std::shared_ptr<const WebViewOptions> options_;  // shared with the handlers
  std::shared_ptr<Session> session_;               // null while a replacement is being made
  std::shared_ptr<Session> ended_;                 // the one a browser process took, until it is replaced
  double zoom_;                                    // the level the newest control was set to, or set itself
  std::unique_ptr<ConnectivityWatch> connectivity_;
};

void Control::start(FirstLoad first, std::shared_ptr<Reply> reply) {
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [self = weak_from_this(), first = std::move(first), reply](HRESULT result,
                                                                     ICoreWebView2Environment* environment) {
            if (auto control = self.lock()) {
              control->environment_ready(first, reply, result, environment);
            }
            return S_OK;
          });
  const HRESULT started = factory_(nullptr, user_data_.c_str(), nullptr, handler.get());
  if (FAILED(started)) {
    (*reply)(environment_error("CreateCoreWebView2EnvironmentWithOptions", started));
  }
}

void Control::environment_ready(FirstLoad first, std::shared_ptr<Reply> reply, HRESULT result,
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
          [self = weak_from_this(), next, first = std::move(first), reply](
              HRESULT outcome, ICoreWebView2Controller* controller) mutable {
            auto session = std::move(next);
            if (auto control = self.lock(); control && session) {
              control->controller_ready(std::move(session), first, reply, outcome, controller);
            }
            return S_OK;
          });
  if (const HRESULT hr = next->environment->CreateCoreWebView2Controller(window_, handler.get()); FAILED(hr)) {
    (*reply)(com_error("CreateCoreWebView2Controller", hr));
  }
}

void Control::controller_ready(std::shared_ptr<Session> next, const FirstLoad& first,
                               const std::shared_ptr<Reply>& reply, HRESULT result,
                               ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    (*reply)(com_error("the web view's controller", FAILED(result) ? result : E_POINTER));
    return;
  }
  next->controller = Com<ICoreWebView2Controller>::retain(controller);
  if (auto prepared = prepare(*next, first); !prepared) {
    (*reply)(prepared);
    return;
  }
  session_ = std::move(next);
  ended_.reset();
  (*reply)({});
}

Result<> Control::prepare(Session& next, const FirstLoad& first) {
  const HRESULT got = next.controller->get_CoreWebView2(next.view.put());
  if (FAILED(got) || !next.view) {
    return com_error("ICoreWebView2Controller::get_CoreWebView2", FAILED(got) ? got : E_POINTER);
  }
  if (auto configured = configure(next); !configured) {
    return configured;
  }
  // Before the zoom is followed: the level that comes from the core is no change to report.
  if (zoom_ != 1.0) {
    next.controller->put_ZoomFactor(zoom_);
  }
  if (auto subscribed = subscribe(next); !subscribed) {
    return subscribed;
  }
  if (const HRESULT hr = next.view->AddScriptToExecuteOnDocumentCreated(document_script().c_str(), nullptr);
      FAILED(hr)) {
    return com_error("AddScriptToExecuteOnDocumentCreated", hr);
  }
  RECT client{};
  GetClientRect(window_, &client);
  next.controller->put_Bounds(client);
  next.controller->put_IsVisible(TRUE);
  if (const auto* page = std::get_if<PageAddress>(&first)) {
    if (const HRESULT hr = next.view->Navigate(widen(page->url).c_str()); FAILED(hr)) {
      return com_error("Navigate", hr);
    }
  } else if (const HRESULT hr = next.view->NavigateToString(widen(std::get<PageDocument>(first).html).c_str());
             FAILED(hr)) {
    return com_error("NavigateToString", hr);
  }
  return {};
}

Result<> Control::configure(Session& next) const {
  Com<ICoreWebView2Settings> settings;
  if (const HRESULT hr = next.view->get_Settings(settings.put()); FAILED(hr) || !settings) {
    return com_error("ICoreWebView2::get_Settings", FAILED(hr) ? hr : E_POINTER);
  }
  settings->put_AreDevToolsEnabled(options_->page.developer_tools ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // Older runtimes have no swipe setting; they keep their default.
  Com<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(settings6.put()))) &&
      settings6) {
    settings6->put_IsSwipeNavigationEnabled(options_->navigation.swipe_navigation ? TRUE : FALSE);
  }
  return {};
}

Result<> Control::subscribe(Session& next) {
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
              control->renderer_ended(page_end_of(args));
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              control->browser_ended();
            }
            return S_OK;
          });
  ICoreWebView2* view = next.view.get();
  for (auto* connect : {&connect_navigation, &connect_page_messages, &connect_permissions, &connect_authentication,
                        &connect_title, &connect_recovery, &connect_context_menu, &connect_notifications}) {
    if (auto connected = connect(view, options_, next.subscriptions); !connected) {
      return connected;
    }
  }
  if (auto connected = connect_keys(next.controller.get(), options_, next.subscriptions); !connected) {
    return connected;
  }
  auto zoomed = make_handler<ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*>(
      IID_ICoreWebView2ZoomFactorChangedEventHandler,
      [self = weak_from_this()](ICoreWebView2Controller* sender, IUnknown*) {
        double level = 0;
        if (sender == nullptr || FAILED(sender->get_ZoomFactor(&level))) {
          return S_OK;
        }
        if (auto control = self.lock()) {
          control->zoom_ = level;
          if (control->options_->events.zoom_changed) {
            control->options_->events.zoom_changed(level);
          }
        }
        return S_OK;
      });
  if (auto added =
          next.subscriptions.add(next.controller.get(), &ICoreWebView2Controller::add_ZoomFactorChanged,
                                 &ICoreWebView2Controller::remove_ZoomFactorChanged, zoomed, "add_ZoomFactorChanged");
      !added) {
    return added;
  }
  return next.subscriptions.add(view, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                                process_failed, "add_ProcessFailed");
}

void Control::renderer_ended(PageEnd reason) {
  if (!session_) {
    return;
  }
  ICoreWebView2* view = session_->view.get();
  carry_out(view, after_crash(*options_, read_text(view, &ICoreWebView2::get_Source), reason));
}

void Control::browser_ended() {
  if (!session_) {
    return;  // a replacement is being made already
  }
  const std::optional<std::string> address = read_text(session_->view.get(), &ICoreWebView2::get_Source);
  // The new control loads the page again only where the rule says so; otherwise it shows the
  // rule's document, or the first document when there is no rule.
  const PageAction action = after_crash(*options_, address, PageEnd::crashed);
  FirstLoad first = PageDocument{options_->page.html};
  if (action.kind == PageAction::Kind::reload && address) {
    first = PageAddress{*address};
  } else if (action.kind == PageAction::Kind::show_document) {
    first = PageDocument{action.html};
  }
  // Released once the replacement is in place: this runs inside one of its handlers.
  ended_ = std::move(session_);
  // A control that cannot be made again would leave the window blank for good: the window
  // closes instead, and the program ends as it does when the user closes it.
  start(std::move(first), std::make_shared<Reply>([window = window_](const Result<>& outcome) {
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
  std::string address() const override { return control_->source(); }

 private:
  std::shared_ptr<Control> control_;  // the window holds it only weakly
};

}  // namespace

Result<> execute_script(ICoreWebView2* view, const std::string& script) {
  // The newer call reports a script's exception apart from its result; neither is read here.
  Com<ICoreWebView2_21> view21;
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_21, reinterpret_cast<void**>(view21.put()))) && view21) {
    auto ignored =
        make_handler<ICoreWebView2ExecuteScriptWithResultCompletedHandler, HRESULT, ICoreWebView2ExecuteScriptResult*>(
            IID_ICoreWebView2ExecuteScriptWithResultCompletedHandler,
            [](HRESULT, ICoreWebView2ExecuteScriptResult*) { return S_OK; });
    const HRESULT hr = view21->ExecuteScriptWithResult(widen(script).c_str(), ignored.get());
    return FAILED(hr) ? Result<>(com_error("ExecuteScriptWithResult", hr)) : Result<>();
  }
  const HRESULT hr = view->ExecuteScript(widen(script).c_str(), nullptr);
  return FAILED(hr) ? Result<>(com_error("ExecuteScript", hr)) : Result<>();
}

WebViewSupport webview_support() {
  using enum WebViewOption;
  return {
      .options = {html,
                  clipboard_read,
                  developer_tools,
                  swipe_navigation,
                  focus_on_creation,
                  zoom_level,
                  navigation_hook,
                  new_window_hook,
                  message_handler,
                  in_window,
                  permission_state,
                  title_handler,
                  input_hook,
                  context_menu,
                  load_failure_handler,
                  page_end_handler,
                  page_load_handler,
                  zoom_changed,
                  system_event_handler,
                  notification_shown,
                  document_started},
      .commands = {WebViewCommand::address},
  };
}

Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile, WebViewOptions options) {
  HWND hwnd = native_window(window);
  if (hwnd == nullptr) {
    return fail(ErrorCode::not_found, "the window has no native window");
  }
  auto factory = load_environment_factory();
  if (!factory) {
    return std::unexpected(factory.error());
  }
  const bool focus = options.page.focus_on_creation;
  const bool system_events = static_cast<bool>(options.recovery.system_event_handler);
  // Its address is about:blank.
  PageDocument first{options.page.html};
  auto control = std::make_shared<Control>(hwnd, profile.data_directory(), *factory, std::move(options));
  // Shared with the creation's handlers, which may still run after a wait that gave up.
  auto outcome = std::make_shared<std::optional<Result<>>>();
  control->start(std::move(first),
                 std::make_shared<Reply>([outcome](Result<> result) { *outcome = std::move(result); }));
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
  if (system_events) {
    control->watch_connectivity_changes();
  }
  return std::make_unique<ControlWebView>(std::move(control));
}

}  // namespace zelk::win32
