// When the page cannot go on, on WebKitGTK: the causes of a failed main-frame load and of the
// end of the page's process, in the core's terms, and what the view does with the answer.
// This handler of load-failed runs after the navigation policy's, which stops the signal for
// an address the hook refuses, so only loads that were let go on arrive here. A load that was
// cancelled, or that became a download, failed nothing and is not reported.
//
// The engine's own error page is a load of its own that commits at the failed address; it is
// no answer of a server, so its commit is not reported as one.
#include <string>
#include <utility>

#include "platform/gtk/webview_handlers.h"
#include "shell/e2e_events.h"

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

constexpr const char* STATE_KEY = "zelk-recovery";

struct RecoveryState {
  const WebViewOptions* options = nullptr;
  std::string error_page = {};      // the address whose failure the engine is about to show
  bool loading_error_page = false;  // the current load is that error page
};

RecoveryState& state_of(gpointer data) { return *static_cast<RecoveryState*>(data); }

// Neither shows an error page: the user or a newer load stopped it, or it went on as a download.
bool failed_nothing(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer data) {
  RecoveryState& state = state_of(data);
  if (failed_nothing(error)) {
    return FALSE;
  }
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (state.options->recovery.load_failure_handler &&
      carry_out(view, state.options->recovery.load_failure_handler(uri, load_error_of(error),
                                                                   event == WEBKIT_LOAD_COMMITTED))) {
    return TRUE;
  }
  state.error_page = uri;
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const WebViewOptions& options = *state_of(data).options;
  if (!options.recovery.page_end_handler) {
    return;
  }
  // Not carried out, the engine's own page stays.
  (void)carry_out(view, options.recovery.page_end_handler(shown_uri(view), page_end_of(reason)));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  RecoveryState& state = state_of(data);
  const std::string uri = shown_uri(view);
  if (event == WEBKIT_LOAD_FINISHED) {
    e2e_event("loaded ", uri);
  }
  if (event == WEBKIT_LOAD_STARTED) {
    // The engine starts its error page right after the failure it shows.
    state.loading_error_page = !state.error_page.empty() && std::exchange(state.error_page, {}) == uri;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED || state.loading_error_page || !state.options->events.page_load_handler) {
    return;
  }
  state.options->events.page_load_handler(uri);
}

}  // namespace

void recovery_download_started(WebKitWebView* view, const char* uri) {
  auto* state = static_cast<RecoveryState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
  if (state == nullptr || !state->options->recovery.load_failure_handler) {
    return;
  }
  // The engine's own handling of a download is to change nothing, so either answer is done.
  (void)carry_out(view, state->options->recovery.load_failure_handler(uri != nullptr ? uri : "",
                                                                      LoadError::became_download, false));
}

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
    case PageAction::Kind::run_script:
      webkit_web_view_evaluate_javascript(view, action.script.c_str(), static_cast<gssize>(action.script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
      return true;
  }
  return false;
}

void connect_recovery(WebKitWebView* view, WebViewOptions& options) {
  auto* data = new RecoveryState{&options};
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, data,
                         [](gpointer state) { delete static_cast<RecoveryState*>(state); });
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
}

}  // namespace zelk::gtk
