// What a view's guests may open, load in the page or download, decided by the core's rule
// (site/guests.h) from what this engine tells. Its requests name no frame: the web-process
// extension (frame_extension.cpp) says when a guest is shown, when the user first interacts with
// one, and when a call of a document of the window's own begins and ends, so that requests in
// between are that document's, unless a guest's script ran inside the call. The view's own
// events give the user's presses. A navigation action's gesture and source are kept by address
// for the decisions that come later (a load stopped before its request, a download), which name
// only the address.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/gtk/webview_handlers.h"
#include "site/guests.h"
#include "site/site.h"

namespace zelk::gtk {
namespace {

constexpr const char* STATE_KEY = "zelk-guests";
constexpr const char* GUEST_MESSAGE = "zelk-guest";
constexpr const char* OWN_OPENING_MESSAGE = "zelk-own-opening";
// Enough for the actions of one page's moment; one pushed out counts as a gesture of unknown source.
constexpr std::size_t KEPT_ACTIONS = 256;

struct Action {
  std::string address;  // without its fragment
  bool user_gesture = false;
  bool own = false;         // asked within a call of a document of the window's own
  bool main_frame = false;  // its response was the main frame's document
};

struct GuestState {
  GuestOpenings openings{GestureCount::by_user_input};
  int own_calls = 0;           // calls of the window's own documents under way
  bool guest_entered = false;  // a guest's script ran inside them
  std::deque<Action> actions;  // newest first
};

GuestState& state_of(WebKitWebView* view) {
  return *static_cast<GuestState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

std::string without_fragment(const char* uri) {
  std::string address = uri != nullptr ? uri : "";
  address.erase(std::min(address.find('#'), address.size()));
  return address;
}

bool own_call_under_way(const GuestState& state) { return state.own_calls > 0 && !state.guest_entered; }

Action* find_action(GuestState& state, const std::string& address) {
  for (auto& action : state.actions) {
    if (action.address == address) {
      return &action;
    }
  }
  return nullptr;
}

gboolean on_press(WebKitWebView* view, GdkEvent* event, gpointer) {
  const bool pressed = (event->type == GDK_BUTTON_PRESS) || (event->type == GDK_KEY_PRESS && !event->key.is_modifier) ||
                       event->type == GDK_TOUCH_BEGIN;
  if (pressed) {
    state_of(view).openings.user_input();
  }
  return FALSE;
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  const gchar* name = webkit_user_message_get_name(message);
  const bool guest = g_strcmp0(name, GUEST_MESSAGE) == 0;
  if (!guest && g_strcmp0(name, OWN_OPENING_MESSAGE) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    return TRUE;
  }
  const gchar* what = nullptr;
  g_variant_get(parameters, "(&s)", &what);
  GuestState& state = state_of(view);
  if (guest) {
    if (std::strcmp(what, "shown") == 0) {
      state.openings.guest_shown();
    } else if (std::strcmp(what, "activated") == 0) {
      state.openings.guest_activated();
    } else if (std::strcmp(what, "entered") == 0) {
      state.guest_entered = true;
    }
  } else if (std::strcmp(what, "begin") == 0) {
    if (state.own_calls++ == 0) {
      state.guest_entered = false;
    }
  } else if (std::strcmp(what, "end") == 0 && state.own_calls > 0) {
    --state.own_calls;
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  GuestState& state = state_of(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    state.actions.push_front(
        Action{.address = without_fragment(request != nullptr ? webkit_uri_request_get_uri(request) : nullptr),
               .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
               .own = own_call_under_way(state)});
    if (state.actions.size() > KEPT_ACTIONS) {
      state.actions.pop_back();
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::string address = without_fragment(request != nullptr ? webkit_uri_request_get_uri(request) : nullptr);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      if (Action* action = find_action(state, address)) {
        action->main_frame = true;
      }
    } else if (origin_of(address) && !is_in_window_document(address)) {
      // A frame's page of another site: a guest, even one that runs no script.
      state.openings.guest_shown();
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    GuestState& state = state_of(view);
    state.openings.page_changed();
    state.own_calls = 0;
    // The page itself may be none of the window's own (the offline page, a guest's blob:).
    if (!is_in_window_document(shown_uri(view))) {
      state.openings.guest_shown();
    }
  }
}

}  // namespace

void connect_guests(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, new GuestState,
                         [](gpointer data) { delete static_cast<GuestState*>(data); });
  for (const char* signal : {"button-press-event", "key-press-event", "touch-event"}) {
    g_signal_connect(view, signal, G_CALLBACK(on_press), nullptr);
  }
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

bool admit_now(WebKitWebView* view, OpeningKind kind, const std::string& url, bool user_gesture) {
  GuestState& state = state_of(view);
  return state.openings.admit(OpeningAsk{.kind = kind,
                                         .url = url,
                                         .asker = own_call_under_way(state) ? Asker::window_document : Asker::unknown,
                                         .user_gesture = user_gesture});
}

bool admit_as_asked(WebKitWebView* view, OpeningKind kind, const std::string& url) {
  GuestState& state = state_of(view);
  const Action* action = find_action(state, without_fragment(url.c_str()));
  // No action at all: the user's own (a download from the context menu), or one pushed out.
  const bool own = action != nullptr && action->own;
  const bool gesture = action == nullptr || action->user_gesture;
  if (kind == OpeningKind::download && action != nullptr && action->main_frame) {
    kind = OpeningKind::top_navigation;  // the page itself went to the download
  }
  return state.openings.admit(OpeningAsk{
      .kind = kind, .url = url, .asker = own ? Asker::window_document : Asker::unknown, .user_gesture = gesture});
}

}  // namespace zelk::gtk
