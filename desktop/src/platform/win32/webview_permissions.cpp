// Permission requests of a web view's pages. A clipboard read is granted without asking the user,
// to in-window origins only where the options say which those are; every other request is the
// control's own to put to the user.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_permissions(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->clipboard_read) {
    return {};
  }
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        COREWEBVIEW2_PERMISSION_KIND kind{};
        if (FAILED(args->get_PermissionKind(&kind)) || kind != COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) {
          return S_OK;
        }
        if (options->in_window) {
          const auto origin = read_text(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri);
          if (!origin || !options->in_window(*origin)) {
            return S_OK;
          }
        }
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
                           permission, "add_PermissionRequested");
}

}  // namespace zelk::win32
