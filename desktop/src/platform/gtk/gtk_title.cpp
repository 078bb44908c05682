// The main frame's document for the core: its title, and the start of each new one.
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (!options.events.title_handler) {
    return;
  }
  const gchar* title = webkit_web_view_get_title(view);
  options.events.title_handler(shown_uri(view), title != nullptr ? title : "");
}

// The engine reports the commit before the document's scripts run, and its page messages after.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && options.events.document_started) {
    options.events.document_started(shown_uri(view));
  }
}

}  // namespace

void connect_title(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &options);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &options);
}

}  // namespace zelk::gtk
