// The navigation policy of a web view on the Windows web view control. NavigationStarting comes
// for every top-level navigation, redirect hops included (never for a frame's), before its
// request: the navigation hook decides, and what it refuses is cancelled, as is an address the
// control cannot tell. NewWindowRequested is always handled with no window, so the control
// opens none and waits for none; the new-window hook sees the address.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_navigation(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto uri = read_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
        if (!uri || !options->navigation_hook(*uri)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        args->put_Handled(TRUE);
        if (const auto uri = read_text(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri)) {
          options->new_window_hook(*uri);
        }
        return S_OK;
      });
  if (auto added = subscriptions.add(view, &ICoreWebView2::add_NavigationStarting,
                                     &ICoreWebView2::remove_NavigationStarting, navigation, "add_NavigationStarting");
      !added) {
    return added;
  }
  return subscriptions.add(view, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                           new_window, "add_NewWindowRequested");
}

}  // namespace zelk::win32
