// Texts that pages post with window.ipc.postMessage. The document-creation script (see
// webview_control.cpp) forwards them through the control's web-message channel; the source is
// the address the control reports for the posting document, never one the page supplies. A
// value that is not a text is dropped here.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {

Result<> connect_page_messages(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->events.message_handler) {
    return {};
  }
  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto source = read_text(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
        const auto text = read_text(args, &ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString);
        if (source && text) {
          options->events.message_handler(*source, *text);
        }
        return S_OK;
      });
  return subscriptions.add(view, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                           message, "add_WebMessageReceived");
}

}  // namespace zelk::win32
