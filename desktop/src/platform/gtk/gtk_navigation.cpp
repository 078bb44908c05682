// The navigation policy of a web view on WebKitGTK.
//
// The navigation hook is applied twice, because the engine's navigation action does not say
// whether it is for the main frame: at the navigation action for every address that is not
// http(s) and for plain top-level actions (a link click, a form submission), and at the
// response of the main frame's main resource, which is authoritative, so that no document the
// hook refuses ever commits in the main frame (redirect hops and script navigations included).
// Whatever the hook allows keeps the engine's default handling (downloads, for instance).
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

std::string uri_of(WebKitURIRequest* request) {
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

bool is_http_family(const std::string& uri) {
  return g_ascii_strncasecmp(uri.c_str(), "http:", 5) == 0 || g_ascii_strncasecmp(uri.c_str(), "https:", 6) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = uri_of(webkit_navigation_action_get_request(action));
      const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
      const bool plainly_top_level = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                     kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                                     kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
      if ((plainly_top_level || !is_http_family(uri)) && !options.navigation_hook(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = uri_of(webkit_navigation_action_get_request(action));
      // Ignored after the decision, so the engine never asks for a new web view.
      webkit_policy_decision_ignore(decision);
      options.new_window_hook(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
      }
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const gchar* response_uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
      const std::string uri = response_uri != nullptr
                                  ? response_uri
                                  : uri_of(webkit_response_policy_decision_get_request(response_decision));
      if (!options.navigation_hook(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// A navigation that never got a response (refused, unresolvable, timed out) was never decided
// at the response; the engine would now commit its error page under that address. The hook
// decides it here instead, and for an address it refuses no error page is shown, so the view
// stays on its document. Loads this program stopped, or that were cancelled, are not asked again.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (error != nullptr && (error->domain == WEBKIT_POLICY_ERROR ||
                           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return FALSE;
  }
  return options.navigation_hook(failing_uri != nullptr ? failing_uri : "") ? FALSE : TRUE;
}

// window.open: decided here, and never given a web view, so no window opens.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  options.new_window_hook(uri_of(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

void connect_navigation(WebKitWebView* view, WebViewOptions& options) {
  auto* data = &options;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "create", G_CALLBACK(on_create), data);
}

}  // namespace zelk::gtk
