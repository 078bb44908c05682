// The event handlers of a web view on the Windows web view control, one source file per concern,
// and the small COM pieces they share. Each concern's connect_* function adds its handlers to a
// new view and keeps in `subscriptions` what removes them again; the handlers share the view's
// options, which live as long as the last of them.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <ocidl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win32/text.h"
#include "shell/error.h"
#include "shell/webview.h"

namespace zelk::win32 {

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

// Reads a text the control hands over (allocated with CoTaskMemAlloc) through an [out] argument;
// nothing when it has none.
template <class Source>
std::optional<std::string> read_text(Source* source, HRESULT (STDMETHODCALLTYPE Source::*getter)(LPWSTR*)) {
  LPWSTR raw = nullptr;
  const HRESULT got = (source->*getter)(&raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  if (FAILED(got) || raw == nullptr) {
    return std::nullopt;
  }
  return narrow(raw);
}

[[nodiscard]] inline std::unexpected<Error> com_error(std::string_view what, HRESULT hr) {
  return fail(ErrorCode::failed, hresult_text(what, hr));
}

// What a handler leaves behind when it cannot finish: the refusal its event allows, if any.
template <class... Args>
void refuse(Args... /*args*/) {}
inline void refuse(ICoreWebView2* /*sender*/, ICoreWebView2NavigationStartingEventArgs* args) {
  if (args != nullptr) {
    args->put_Cancel(TRUE);
  }
}
inline void refuse(ICoreWebView2* /*sender*/, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args != nullptr) {
    args->put_Handled(TRUE);
  }
}
inline void refuse(ICoreWebView2* /*sender*/, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
  if (args != nullptr) {
    args->put_Cancel(TRUE);
  }
}

// A COM object of ours implementing `Interface` (identified by `iid`), as `Derived`. COM
// interfaces have no virtual destructor by design: the object deletes itself in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}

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
      delete static_cast<Derived*>(this);
    }
    return left;
  }

 protected:
  ~ComObject() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> references_{1};
};

// A COM object implementing one of the control's single-method handler interfaces.
template <class Interface, class... Args>
class Handler final : public ComObject<Handler<Interface, Args...>, Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : ComObject<Handler, Interface>(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // What the handler does may remove it from the control (a hook that closes the window).
    this->AddRef();
    HRESULT result = E_UNEXPECTED;
    // The control is not C++: an exception reaching it would end the process.
    try {
      result = function_(args...);
    } catch (...) {
      refuse(args...);
    }
    this->Release();
    return result;
  }

 private:
  friend class ComObject<Handler, Interface>;
  ~Handler() = default;
  std::function<HRESULT(Args...)> function_;
};
#pragma GCC diagnostic pop

// Makes a handler; the caller's reference is released once the control has taken its own.
template <class Interface, class... Args>
Com<Interface> make_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  Com<Interface> handler;
  *handler.put() = new Handler<Interface, Args...>(iid, std::move(function));
  return handler;
}

// The handlers added to a view, each removed again, newest first, when this is cleared or goes.
class Subscriptions {
 public:
  Subscriptions() = default;
  ~Subscriptions() { clear(); }
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

  // Adds `handler` to `view` with `adder`, and keeps the token for `remove`.
  template <class View, class Interface>
  Result<> add(View* view, HRESULT (STDMETHODCALLTYPE View::*adder)(Interface*, EventRegistrationToken*),
               HRESULT (STDMETHODCALLTYPE View::*remove)(EventRegistrationToken), const Com<Interface>& handler,
               std::string_view what) {
    EventRegistrationToken token{};
    if (const HRESULT hr = (view->*adder)(handler.get(), &token); FAILED(hr)) {
      return com_error(what, hr);
    }
    removals_.emplace_back([owner = Com<View>::retain(view), remove, token] { (owner.get()->*remove)(token); });
    return {};
  }

  void clear() {
    while (!removals_.empty()) {
      auto removal = std::move(removals_.back());
      removals_.pop_back();
      removal();
    }
  }

 private:
  std::vector<std::move_only_function<void()>> removals_;
};

using SharedOptions = std::shared_ptr<const WebViewOptions>;

// NavigationStarting and NewWindowRequested: the two hooks (webview_navigation.cpp).
[[nodiscard]] Result<> connect_navigation(ICoreWebView2* view, const SharedOptions& options,
                                          Subscriptions& subscriptions);
// Texts that pages post with window.ipc.postMessage (webview_page_messages.cpp).
[[nodiscard]] Result<> connect_page_messages(ICoreWebView2* view, const SharedOptions& options,
                                             Subscriptions& subscriptions);
// Permission requests, by the core's rule (webview_permissions.cpp).
[[nodiscard]] Result<> connect_permissions(ICoreWebView2* view, const SharedOptions& options,
                                           Subscriptions& subscriptions);
// The main frame's title and the start of each of its documents (webview_title.cpp).
[[nodiscard]] Result<> connect_title(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions);
// HTTP authentication's sign-in prompts (webview_authentication.cpp).
[[nodiscard]] Result<> connect_authentication(ICoreWebView2* view, const SharedOptions& options,
                                              Subscriptions& subscriptions);
// Failed main-frame loads, downloads and committed documents, for the core's recovery
// (webview_recovery.cpp).
[[nodiscard]] Result<> connect_recovery(ICoreWebView2* view, const SharedOptions& options,
                                        Subscriptions& subscriptions);
// The program's keys that the control lacks (webview_keys.cpp).
[[nodiscard]] Result<> connect_keys(ICoreWebView2Controller* controller, const SharedOptions& options,
                                    Subscriptions& subscriptions);
// The context menu, as the core's menu rule leaves it (webview_context_menu.cpp).
[[nodiscard]] Result<> connect_context_menu(ICoreWebView2* view, const SharedOptions& options,
                                            Subscriptions& subscriptions);
// Notifications the control shows, told to the core; nothing on a runtime without the event
// (webview_notifications.cpp).
[[nodiscard]] Result<> connect_notifications(ICoreWebView2* view, const SharedOptions& options,
                                             Subscriptions& subscriptions);
// Does what the core answered in place of the control's own handling of a failure.
void carry_out(ICoreWebView2* view, const PageAction& action);
// Runs a script in the view's current document; its result is not read (webview_control.cpp).
[[nodiscard]] Result<> execute_script(ICoreWebView2* view, const std::string& script);

// The network list manager telling `window` each change of the machine's connectivity (as
// WM_ZELK_CONNECTIVITY) for as long as this lives; on the UI thread, in its apartment
// (webview_system_events.cpp).
class ConnectivityWatch {
 public:
  ConnectivityWatch(Com<IConnectionPoint> point, DWORD cookie) : point_(std::move(point)), cookie_(cookie) {}
  ~ConnectivityWatch() { point_->Unadvise(cookie_); }
  ConnectivityWatch(const ConnectivityWatch&) = delete;
  ConnectivityWatch& operator=(const ConnectivityWatch&) = delete;

 private:
  Com<IConnectionPoint> point_;
  DWORD cookie_;
};
// Null where the system has no network list manager to ask: the window then hears only of wakes.
[[nodiscard]] std::unique_ptr<ConnectivityWatch> watch_connectivity(HWND window);

}  // namespace zelk::win32
