// HTTP authentication in a web view's pages, in any frame: the engine's sign-in panel shows
// only for an in-window server (WebViewOptions::Navigation::in_window); for any other the request is
// cancelled without a prompt, and the page gets the server's answer as it is. A proxy's own request for a name
// and password is the user's network asking, not a page: it keeps the engine's panel.
#include <string_view>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"
#include "shell/e2e_events.h"

namespace zelk::gtk {
namespace {

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (!options.navigation.in_window || webkit_authentication_request_is_for_proxy(request)) {
    return FALSE;
  }
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  GCharPtr text(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
  if (origin != nullptr) {
    webkit_security_origin_unref(origin);
  }
  const std::string_view named = text ? std::string_view(text.get()) : std::string_view();
  if (text && options.navigation.in_window(text.get())) {
    e2e_event("sign-in panel ", named);
    return FALSE;
  }
  e2e_event("sign-in refused ", named);
  webkit_authentication_request_cancel(request);
  return TRUE;
}

}  // namespace

void connect_sign_in(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), &options);
}

}  // namespace zelk::gtk
