// Permission requests of a web view's pages. A request of a document whose origin is not one of
// the window's own (site/site.h; an embedded page of another site) is refused without a
// question; a clipboard read of an in-window origin is granted without one, where the options'
// in-window rule agrees. Every other request is the control's own to put to the user.
#include "platform/win32/webview_handlers.h"
#include "site/site.h"

namespace zelk::win32 {

Result<> connect_permissions(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto origin = read_text(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri);
        if (!origin || !is_in_window_document(*origin)) {
          args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
          return S_OK;
        }
        COREWEBVIEW2_PERMISSION_KIND kind{};
        if (options->clipboard_read && SUCCEEDED(args->get_PermissionKind(&kind)) &&
            kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ &&
            (!options->in_window || options->in_window(*origin))) {
          args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        }
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
                           permission, "add_PermissionRequested");
}

}  // namespace zelk::win32
