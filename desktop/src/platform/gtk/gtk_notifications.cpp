// Desktop notifications of a web view's pages. The program shows them itself, in its own name
// (desktop_notifier.h): the engine's own notifications carry no icon, and the page of one that
// it closes hears no close. This also gives the engine the remembered answers before any page
// asks (a page may look at Notification.permission without asking), raises the window when the
// user clicks one, and tells the core that one was shown.
//
// A click on a notification is the page's click (its onclick runs); a notification that the
// desktop closes, or that the page closes, is closed for the page too (its onclose runs); the
// engine closes those of a page that goes away, which withdraws them from the desktop.
#include <string>

#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* NOTICE_KEY = "zelk-notice";

GList* security_origins(const std::vector<std::string>& origins) {
  GList* list = nullptr;
  for (const auto& origin : origins) {
    list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return g_list_reverse(list);
}

void give_known_origins(WebKitWebContext* context, const WebViewOptions& options) {
  if (!options.permissions.notification_origins) {
    return;
  }
  const KnownOrigins known = options.permissions.notification_origins();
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

// The page closed it, or went away.
void on_engine_closed(WebKitNotification* notification, gpointer view) {
  if (DesktopNotifier* notifier = existing_notifier(WEBKIT_WEB_VIEW(view))) {
    notifier->withdraw(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(notification), NOTICE_KEY)));
  }
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  const auto held = share(notification);
  const gchar* title = webkit_notification_get_title(notification);
  const gchar* body = webkit_notification_get_body(notification);
  const std::uint64_t id = notifier_for(view).show(
      {title != nullptr ? title : "", body != nullptr ? body : ""},
      // The notifier goes with the view, so the view outlives every call.
      [view, held] {
        webkit_notification_clicked(held.get());
        notification_clicked(view);
      },
      [held] { webkit_notification_close(held.get()); });
  g_object_set_data(G_OBJECT(notification), NOTICE_KEY, GSIZE_TO_POINTER(id));
  g_signal_connect_object(notification, "closed", G_CALLBACK(on_engine_closed), view, static_cast<GConnectFlags>(0));
  if (const WebViewOptions* options = options_of(view); options != nullptr && options->permissions.notification_shown) {
    options->permissions.notification_shown();
  }
  return TRUE;
}

}  // namespace

void notification_clicked(WebKitWebView* view) {
  const WebViewOptions* options = options_of(view);
  if (options != nullptr && options->permissions.notification_clicked) {
    options->permissions.notification_clicked();
  }
}

void connect_notifications(WebKitWebView* view, WebViewOptions& options) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  give_known_origins(context, options);
  g_signal_connect_object(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_permissions), view,
                          static_cast<GConnectFlags>(0));
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace zelk::gtk
