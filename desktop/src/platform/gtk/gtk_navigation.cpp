// The navigation policy of a web view on WebKitGTK.
//
// The engine's navigation action does not say which frame it is for, and its response decision,
// which does, comes after the request was sent. So the main frame's rule goes into the engine
// as content rules (WebViewOptions::Navigation::navigation_rules), which stop a top-frame load before its
// request, every redirect hop included, while frames load as they please. A stopped load ends
// in load-failed, where the navigation hook decides the stopped address: load-failed names the
// load's first request, and a stopped redirect hop's own address is the one the view showed at
// that hop's navigation action. Until the rules are in place no navigation goes on.
//
// The navigation action decides at once only a user's click on a link, in any frame (the one
// way a frame may open anything outside). Whatever may come from a guest asks gtk_guests.cpp
// first: a new window, a link click that opens outside, a stopped load that would. The response of the main frame's
// main resource is checked again. What the engine refuses by itself (a restricted port, ftp:, a scheme it cannot show)
// never puts the engine's error page in the main frame, and an empty document it puts there in place of a redirect it
// refused, or for a top-level about:srcdoc, is taken back.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

// WebKitPolicyError of a load stopped by content rules; the public enumeration has no name for it.
constexpr int POLICY_ERROR_BLOCKED_BY_CONTENT_RULES = 104;
constexpr const char* RULES_IDENTIFIER = "zelk-navigation";
constexpr const char* STATE_KEY = "zelk-navigation-state";

struct FilterUnref {
  void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
};

struct NavigationState {
  explicit NavigationState(const WebViewOptions& view_options) : options(view_options) {}
  const WebViewOptions& options;
  bool rules_pending = false;
  std::vector<GObjectPtr<WebKitPolicyDecision>> held;  // navigation actions that came before the rules
  std::string redirect_hop;                            // of the main frame's load under way
  bool grant_file_redirects = false;                   // at the next load: the page's process is new
};

NavigationState& state_of(WebKitWebView* view) {
  return *static_cast<NavigationState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

std::string uri_of(WebKitURIRequest* request) {
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// The engine ends a page's process when a document in it is redirected to a file: address that
// the UI process never let that process load (a check of its messages), so any server, or any
// frame, could end the page that way. An empty document based at file:///, loaded once in a
// related view (which shares the process), makes the UI process accept file: addresses from
// it; such a redirect is then refused inside the page like any other. Without the engine's
// sandbox, which this program leaves off, the process reads the user's files anyway, so this
// widens nothing. The view keeps its process (this API version swaps none between sites) until
// the process ends; the next one is given the same at its first load.
void grant_file_redirects(WebKitWebView* view) {
  if (webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view))) {
    return;
  }
  auto* related = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  g_object_ref_sink(related);
  webkit_web_view_load_html(related, "", "file:///");
  g_object_unref(related);
}

// The engine swapped an empty document of its own for the page: the previous one comes back
// (from the back/forward cache, with its state, where the engine kept it).
void take_back(WebKitWebView* view) {
  if (webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
  }
}

// True when the action was decided here.
bool decide_navigation_action(WebKitWebView* view, NavigationState& state, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = uri_of(webkit_navigation_action_get_request(action));
  if (webkit_navigation_action_is_redirect(action)) {
    // Only the main frame's hop is what the view shows at its navigation action.
    if (uri == shown_uri(view)) {
      state.redirect_hop = uri;
    }
    return false;
  }
  const bool user_link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  if (user_link_click &&
      (!admit_now(view, OpeningKind::link_click, uri, true) ||
       (state.options.navigation.link_click_hook && !state.options.navigation.link_click_hook(uri)))) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

void release_held(WebKitWebView* view, NavigationState& state) {
  state.rules_pending = false;
  auto held = std::exchange(state.held, {});
  for (auto& decision : held) {
    if (!decide_navigation_action(view, state, decision.get())) {
      webkit_policy_decision_use(decision.get());
    }
  }
}

// A load the engine itself refused, for its address or its scheme, as opposed to one whose
// request got no answer.
bool refused_by_engine(const GError* error) {
  return error->domain == WEBKIT_POLICY_ERROR || std::strcmp(g_quark_to_string(error->domain), "WebKitInternal") == 0;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  NavigationState& state = state_of(view);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (state.rules_pending) {
        state.held.push_back(retain(decision));
        return TRUE;
      }
      return decide_navigation_action(view, state, decision) ? TRUE : FALSE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = uri_of(webkit_navigation_action_get_request(action));
      // Ignored after the decision, so the engine never asks for a new web view.
      webkit_policy_decision_ignore(decision);
      if (admit_now(view, OpeningKind::new_window, uri, webkit_navigation_action_is_user_gesture(action) != FALSE)) {
        state.options.navigation.new_window_hook(uri);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Should anything have passed the rules, no document the hook refuses commits.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
      }
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const gchar* response_uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
      const std::string uri = response_uri != nullptr
                                  ? response_uri
                                  : uri_of(webkit_response_policy_decision_get_request(response_decision));
      // A guest's own document (a blob: of its origin) never takes the page without a gesture.
      if (!admit_as_asked(view, OpeningKind::top_navigation, uri) || !state.options.navigation.navigation_hook(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// TRUE stops the signal: the view shows no page of the engine's and stays on its document.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer) {
  NavigationState& state = state_of(view);
  std::string address = std::exchange(state.redirect_hop, {});
  if (address.empty() && failing_uri != nullptr) {
    address = failing_uri;
  }
  if (error == nullptr) {
    return FALSE;
  }
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, POLICY_ERROR_BLOCKED_BY_CONTENT_RULES)) {
    // Stopped before its request: the hook's decision (External opens outside) is all there is,
    // when the page's own documents could have asked for it.
    if (admit_as_asked(view, OpeningKind::top_navigation, address)) {
      (void)state.options.navigation.navigation_hook(address);  // the load is stopped either way
    }
    return TRUE;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  if (refused_by_engine(error)) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      take_back(view);
    }
    return TRUE;
  }
  // A request that got no answer. Its address passed the rules; should it not pass the hook,
  // the engine's error page would show it under that address.
  return state.options.navigation.navigation_hook(failing_uri != nullptr ? failing_uri : "") ? FALSE : TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  NavigationState& state = state_of(view);
  if (event == WEBKIT_LOAD_STARTED) {
    state.redirect_hop.clear();
    if (std::exchange(state.grant_file_redirects, false)) {
      grant_file_redirects(view);
    }
  } else if (event == WEBKIT_LOAD_COMMITTED && shown_uri(view) == "about:srcdoc") {
    // Only a frame has a srcdoc; for the main frame the engine makes up an empty document.
    take_back(view);
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  state_of(view).grant_file_redirects = true;
}

// window.open: decided here, and never given a web view, so no window opens.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const std::string uri = uri_of(webkit_navigation_action_get_request(action));
  if (admit_now(view, OpeningKind::new_window, uri, webkit_navigation_action_is_user_gesture(action) != FALSE)) {
    state_of(view).options.navigation.new_window_hook(uri);
  }
  return nullptr;
}

void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<WeakRef<WebKitWebView>> weak(static_cast<WeakRef<WebKitWebView>*>(data));
  auto view = weak->get();
  GError* raw_error = nullptr;
  std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter(
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!view) {
    return;
  }
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view.get()), filter.get());
  } else {
    // Only the response of the main frame is checked from here on.
    g_printerr("zelk: the navigation rules could not be put in place: %s\n", error ? error->message : "unknown error");
  }
  release_held(view.get(), state_of(view.get()));
}

// Compiled afresh at every start, so the rules are always this build's; the first navigation
// waits for them, and the engine's own start-up takes longer than the compilation.
void put_rules_in_place(WebKitWebView* view, NavigationState& state, const std::filesystem::path& store_directory) {
  const std::string& rules = state.options.navigation.navigation_rules;
  if (rules.empty()) {
    return;
  }
  state.rules_pending = true;
  auto store = adopt(webkit_user_content_filter_store_new(store_directory.c_str()));
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store.get(), RULES_IDENTIFIER, source, nullptr, on_rules_saved,
                                        new WeakRef<WebKitWebView>(view));
  g_bytes_unref(source);
}

}  // namespace

std::string shown_uri(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

void connect_navigation(WebKitWebView* view, WebViewOptions& options, const std::filesystem::path& rules_directory) {
  auto* state = new NavigationState(options);
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, state,
                         [](gpointer data) { delete static_cast<NavigationState*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  put_rules_in_place(view, *state, rules_directory);
  state->grant_file_redirects = true;
}

}  // namespace zelk::gtk
