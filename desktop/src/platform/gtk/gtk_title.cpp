// The title of the main frame's document, for the core's title handler.
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (!options.title_handler) {
    return;
  }
  const gchar* uri = webkit_web_view_get_uri(view);
  const gchar* title = webkit_web_view_get_title(view);
  options.title_handler(uri != nullptr ? uri : "", title != nullptr ? title : "");
}

}  // namespace

void connect_title(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &options);
}

}  // namespace zelk::gtk
