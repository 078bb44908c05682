// The main frame's document for the core: its title, and the start of each new one.
// DocumentTitleChanged carries no arguments: the view is asked for its title and its address.
// ContentLoading comes when a new document has committed, before its scripts run, with the view
// at its address already.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {
namespace {

Result<> connect_document_start(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->events.document_started) {
    return {};
  }
  auto loading =
      make_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [options](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
            if (sender == nullptr) {
              return E_POINTER;
            }
            options->events.document_started(read_text(sender, &ICoreWebView2::get_Source).value_or(""));
            return S_OK;
          });
  return subscriptions.add(view, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading, loading,
                           "add_ContentLoading");
}

}  // namespace

Result<> connect_title(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (auto started = connect_document_start(view, options, subscriptions); !started) {
    return started;
  }
  if (!options->events.title_handler) {
    return {};
  }
  auto changed = make_handler<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>(
      IID_ICoreWebView2DocumentTitleChangedEventHandler, [options](ICoreWebView2* sender, IUnknown*) {
        if (sender == nullptr) {
          return E_POINTER;
        }
        const auto title = read_text(sender, &ICoreWebView2::get_DocumentTitle);
        const auto address = read_text(sender, &ICoreWebView2::get_Source);
        options->events.title_handler(address.value_or(""), title.value_or(""));
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
                           changed, "add_DocumentTitleChanged");
}

}  // namespace zelk::win32
