// HTTP authentication: the control's own sign-in prompt is left for in-window hosts, and the
// request is cancelled for every other host, so that no page of another site can ask for a
// password inside the window. Without a rule for which hosts those are, and on runtimes older
// than the event, the control prompts for every host.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_authentication(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->navigation.in_window) {
    return {};
  }
  Com<ICoreWebView2_10> view10;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_10, reinterpret_cast<void**>(view10.put()))) || !view10) {
    return {};
  }
  auto authentication = make_handler<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2BasicAuthenticationRequestedEventArgs*>(
      IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto uri = read_text(args, &ICoreWebView2BasicAuthenticationRequestedEventArgs::get_Uri);
        if (!uri || !options->navigation.in_window(*uri)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  return subscriptions.add(view10.get(), &ICoreWebView2_10::add_BasicAuthenticationRequested,
                           &ICoreWebView2_10::remove_BasicAuthenticationRequested, authentication,
                           "add_BasicAuthenticationRequested");
}

}  // namespace zelk::win32
