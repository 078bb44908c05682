// When the page cannot go on, on WebKitGTK: the causes of a failed main-frame load and of the
// end of the page's process, in the core's terms, and what the view does with the answer.
// This handler of load-failed runs after the navigation policy's, which stops the signal for
// an address the hook refuses, so only loads that were let go on arrive here.
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

LoadError load_error_of(const GError* error) {
  if (error == nullptr) {
    return LoadError::other;
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_INTERNAL ? LoadError::other : LoadError::host_not_found;
  }
  if (error->domain == G_TLS_ERROR) {
    return LoadError::certificate;
  }
  if (error->domain != G_IO_ERROR) {
    return LoadError::other;
  }
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
      return LoadError::connection_refused;
    case G_IO_ERROR_TIMED_OUT:
      return LoadError::timed_out;
    // A server gone in the middle of an answer: libsoup reports the answer cut short.
    case G_IO_ERROR_PARTIAL_INPUT:
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
      return LoadError::connection_reset;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return LoadError::unreachable;
    default:
      return LoadError::other;
  }
}

PageEnd page_end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return PageEnd::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return PageEnd::ended_by_program;
  }
  return PageEnd::crashed;
}

// True when the view does something of its own in place of the engine's handling.
bool carry_out(WebKitWebView* view, const PageAction& action) {
  switch (action.kind) {
    case PageAction::Kind::engine_default:
      return false;
    case PageAction::Kind::reload:
      webkit_web_view_reload(view);
      return true;
    case PageAction::Kind::show_document:
      webkit_web_view_load_html(view, action.html.c_str(), "about:blank");
      return true;
  }
  return false;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (!options.load_failure_handler) {
    return FALSE;
  }
  return carry_out(view, options.load_failure_handler(failing_uri != nullptr ? failing_uri : "", load_error_of(error),
                                                      event == WEBKIT_LOAD_COMMITTED))
             ? TRUE
             : FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (!options.page_end_handler) {
    return;
  }
  const gchar* shown = webkit_web_view_get_uri(view);
  (void)carry_out(view, options.page_end_handler(shown != nullptr ? shown : "", page_end_of(reason)));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || !options.page_load_handler) {
    return;
  }
  const gchar* uri = webkit_web_view_get_uri(view);
  options.page_load_handler(uri != nullptr ? uri : "");
}

}  // namespace

void connect_recovery(WebKitWebView* view, WebViewOptions& options) {
  auto* data = &options;
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
}

}  // namespace zelk::gtk
