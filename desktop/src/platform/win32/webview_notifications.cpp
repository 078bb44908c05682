// Notifications of the page, which the control shows itself (in the program's name, through its
// application identity): each is told to the core as it arrives, and the control goes on to
// show it. A runtime older than the event has none to tell.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_notifications(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->permissions.notification_shown) {
    return {};
  }
  Com<ICoreWebView2_24> notifying;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_24, reinterpret_cast<void**>(notifying.put()))) || !notifying) {
    return {};
  }
  auto received = make_handler<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2NotificationReceivedEventArgs*>(
      IID_ICoreWebView2NotificationReceivedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs*) {
        options->permissions.notification_shown();
        return S_OK;
      });
  return subscriptions.add(notifying.get(), &ICoreWebView2_24::add_NotificationReceived,
                           &ICoreWebView2_24::remove_NotificationReceived, received, "add_NotificationReceived");
}

}  // namespace zelk::win32
