// Texts that pages post with window.ipc.postMessage: the web-process extension (page_message_extension.cpp)
// sends each with the posting frame's own address, taken natively, never from the page.
#include "platform/gtk/page_message_name.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), PAGE_MESSAGE) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    return TRUE;
  }
  const gchar* source = nullptr;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s&s)", &source, &text);
  if (options.events.message_handler) {
    options.events.message_handler(source, text);
  }
  return TRUE;
}

}  // namespace

void connect_page_messages(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &options);
}

}  // namespace zelk::gtk
