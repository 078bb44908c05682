// Desktop notifications of a web view's pages. The engine shows them through the desktop's
// notification service itself; this gives it the remembered answers before any page asks (a
// page may look at Notification.permission without asking), and raises the window when the
// user clicks one.
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

GList* security_origins(const std::vector<std::string>& origins) {
  GList* list = nullptr;
  for (const auto& origin : origins) {
    list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return g_list_reverse(list);
}

void give_known_origins(WebKitWebContext* context, const WebViewOptions& options) {
  if (!options.notification_origins) {
    return;
  }
  const KnownOrigins known = options.notification_origins();
  GList* allowed = security_origins(known.allowed);
  GList* blocked = security_origins(known.blocked);
  webkit_web_context_initialize_notification_permissions(context, allowed, blocked);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(blocked, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// A web process started later (after a crash, or for another site) asks again, and gets the
// answers given since.
void on_initialize_permissions(WebKitWebContext* context, gpointer view) {
  if (const WebViewOptions* options = options_of(WEBKIT_WEB_VIEW(view))) {
    give_known_origins(context, *options);
  }
}

void on_clicked(WebKitNotification*, gpointer view) {
  const WebViewOptions* options = options_of(WEBKIT_WEB_VIEW(view));
  if (options != nullptr && options->notification_clicked) {
    options->notification_clicked();
  }
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_clicked), view, static_cast<GConnectFlags>(0));
  return FALSE;  // the engine shows it
}

}  // namespace

void connect_notifications(WebKitWebView* view, WebViewOptions& options) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  give_known_origins(context, options);
  g_signal_connect_object(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_permissions), view,
                          static_cast<GConnectFlags>(0));
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace zelk::gtk
