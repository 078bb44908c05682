// The title of the main frame's document, for the core's title handler. DocumentTitleChanged
// carries no arguments: the view is asked for its title and its address.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_title(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->title_handler) {
    return {};
  }
  auto changed = make_handler<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>(
      IID_ICoreWebView2DocumentTitleChangedEventHandler, [options](ICoreWebView2* sender, IUnknown*) {
        if (sender == nullptr) {
          return E_POINTER;
        }
        const auto title = read_text(sender, &ICoreWebView2::get_DocumentTitle);
        const auto address = read_text(sender, &ICoreWebView2::get_Source);
        options->title_handler(address.value_or(""), title.value_or(""));
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
                           changed, "add_DocumentTitleChanged");
}

}  // namespace zelk::win32
