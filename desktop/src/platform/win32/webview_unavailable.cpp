// The web view of a build made without the web view control's SDK: creating one fails, which
// stops the program at its setup step, as any failed web-view creation does.
#include "platform/win32/win32_backend.h"

namespace zelk::win32 {

Result<std::unique_ptr<WebView>> create_webview(Window& /*window*/, WebViewProfile& /*profile*/,
                                                WebViewOptions /*options*/) {
  return fail(ErrorCode::unsupported, "the web view is not available in this build");
}

WebViewSupport webview_support() { return {}; }

}  // namespace zelk::win32
