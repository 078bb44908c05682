// Permission requests of a web view's pages. Only a clipboard read is granted here; every other
// request keeps the engine's default answer.
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (options.clipboard_read && WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void connect_permissions(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &options);
}

}  // namespace zelk::gtk
