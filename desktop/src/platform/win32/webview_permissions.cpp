// Permission requests of a web view's pages (the control names the requesting frame's origin).
// Every request of a page that is not in-window, or whose origin the control cannot tell, is
// refused without a question. For an in-window origin the core's rule answers where it knows the
// kind: what it grants (a clipboard read, an answer the user gave before) is allowed, what it
// refuses is denied, and what it would ask about is left to the control's own prompt, which
// names the site; every other kind is the prompt's too. Without an in-window rule nothing is
// granted: whatever the origin, the prompt asks.
#include <optional>
#include <string>

#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {
namespace {

std::optional<SitePermission> permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return SitePermission::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return SitePermission::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return SitePermission::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return SitePermission::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return SitePermission::clipboard_read;
    default:
      return std::nullopt;
  }
}

COREWEBVIEW2_PERMISSION_STATE answer(const WebViewOptions& options, const std::optional<std::string>& origin,
                                     COREWEBVIEW2_PERMISSION_KIND kind) {
  if (!origin || (options.navigation.in_window && !options.navigation.in_window(*origin))) {
    return COREWEBVIEW2_PERMISSION_STATE_DENY;
  }
  const auto permission = permission_of(kind);
  const bool clipboard = permission == SitePermission::clipboard_read;
  if (clipboard && !options.page.clipboard_read) {
    return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  }
  if (permission && options.permissions.permission_state) {
    switch (options.permissions.permission_state(*origin, *permission)) {
      case PermissionState::granted:
        return COREWEBVIEW2_PERMISSION_STATE_ALLOW;
      case PermissionState::denied:
        return COREWEBVIEW2_PERMISSION_STATE_DENY;
      case PermissionState::prompt:
        return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    }
  }
  // Only an origin the in-window rule admits is granted a read; without the rule it is the
  // control's to ask.
  return clipboard && options.navigation.in_window ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                   : COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
}

}  // namespace

Result<> connect_permissions(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->page.clipboard_read && !options->permissions.permission_state && !options->navigation.in_window) {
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
        if (FAILED(args->get_PermissionKind(&kind))) {
          return S_OK;
        }
        const auto origin = read_text(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri);
        if (const auto state = answer(*options, origin, kind); state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
          args->put_State(state);
        }
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
                           permission, "add_PermissionRequested");
}

}  // namespace zelk::win32
