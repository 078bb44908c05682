// Permission requests of a web view's pages, translated for the core's permission handler: the
// kind of each request, the address of the main frame's document (the engine names no other;
// embedded documents of other sites are held back in the web process, frame_extension.cpp),
// the engine's answer, and the question dialog. Requests of other kinds keep the engine's
// default answer.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

// Connects the engine's permission signals to the handlers in WebViewOptions. A request is first
// turned into a list of site permissions, then either denied at once or passed on with a reply
// object, through which the handler can decide later or first ask the user in a dialog. A page's
// query of a permission's state takes a separate path and is answered before the signal returns.
// In this function, no value means a kind left to the engine, while an empty list means a media
// request with no device recognised, which the caller denies.
std::optional<std::vector<SitePermission>> permissions_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    return std::vector{SitePermission::notifications};
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    return std::vector{SitePermission::geolocation};
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    return std::vector{SitePermission::clipboard_read};
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<SitePermission> asked;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      asked.push_back(SitePermission::screen);
    } else if (webkit_user_media_permission_is_for_video_device(media)) {
      asked.push_back(SitePermission::camera);
    }
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      asked.push_back(SitePermission::microphone);
    }
    return asked;
  }
  return std::nullopt;
}

// Only the two buttons count as an answer. Any other response, such as closing the dialog, is
// reported as dismissed, so the handler can tell it from a block.
void ask_in_dialog(WebKitWebView* view, const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered) {
  GtkWidget* dialog = new_window_dialog(view, GTK_MESSAGE_QUESTION, prompt.title, prompt.title, prompt.message);
  // The leading underscore makes the label's first letter its keyboard mnemonic: "Block" becomes
  // "_Block", reached with Alt+B.
  gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + prompt.block_label).c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + prompt.allow_label).c_str(), GTK_RESPONSE_ACCEPT);
  when_answered(dialog, [answered = std::move(answered)](gint response) {
    answered(response == GTK_RESPONSE_ACCEPT   ? PromptAnswer::allow
             : response == GTK_RESPONSE_REJECT ? PromptAnswer::block
                                               : PromptAnswer::dismissed);
  });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  auto asked = permissions_of(request);
  if (!asked) {
    return FALSE;
  }
  // These are denied without a question: a clipboard read the page options turn off, a media
  // request naming no device, and everything when no handler is set.
  if ((asked->size() == 1 && asked->front() == SitePermission::clipboard_read && !options.page.clipboard_read) ||
      asked->empty() || !options.permissions.permission_handler) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const std::string uri = shown_uri(view);
  // The view and the request outlive the question: an answer after the page went decides nothing.
  auto held = share(request);
  // The reply holds the request strongly, so it can still be decided after this function returns,
  // but the view only weakly, so a pending question does not keep a closed view alive.
  auto weak_view = std::make_shared<WeakRef<WebKitWebView>>(view);
  PermissionReply reply{
      .decide =
          [held](bool allow) {
            if (allow) {
              webkit_permission_request_allow(held.get());
            } else {
              webkit_permission_request_deny(held.get());
            }
          },
      .ask =
          [weak_view](const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered) {
            auto target = weak_view->get();
            if (!target) {
              // With no view left to carry a dialog, the callback is still called, so the handler
              // is not left waiting for an answer.
              answered(PromptAnswer::dismissed);
              return;
            }
            ask_in_dialog(target.get(), prompt, std::move(answered));
          },
  };
  options.permissions.permission_handler(PermissionRequest{uri, std::move(*asked)}, std::move(reply));
  // TRUE claims the request even when the handler has yet to decide; the engine then waits for
  // allow or deny instead of applying its default.
  return TRUE;
}

// Maps the name a page queries to a site permission. A null name is treated as empty and matches
// nothing, and screen has no entry, so neither yields a value.
std::optional<SitePermission> permission_named(const gchar* name) {
  const std::string_view named = name != nullptr ? name : "";
  for (auto [text, permission] :
       {std::pair{"notifications", SitePermission::notifications},
        std::pair{"geolocation", SitePermission::geolocation}, std::pair{"camera", SitePermission::camera},
        std::pair{"microphone", SitePermission::microphone},
        std::pair{"clipboard-read", SitePermission::clipboard_read}}) {
    if (named == text) {
      return permission;
    }
  }
  return std::nullopt;
}

// Returning FALSE leaves the query to the engine, for unknown names or when no state handler is
// set. Otherwise each known state finishes the query here.
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  const auto permission = permission_named(webkit_permission_state_query_get_name(query));
  if (!permission || !options.permissions.permission_state) {
    return FALSE;
  }
  GCharPtr origin(webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
  // The handler gets the origin of the query itself, not the address the view shows, and an empty
  // string when the origin has no text form.
  switch (options.permissions.permission_state(origin != nullptr ? origin.get() : "", *permission)) {
    case PermissionState::granted:
      webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
      break;
    case PermissionState::denied:
      webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
      break;
    case PermissionState::prompt:
      webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
      break;
  }
  return TRUE;
}

}  // namespace

// Both handlers receive the address of options, not a copy, so options must stay alive for as long
// as the view can emit these signals.
void connect_permissions(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &options);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), &options);
}

}  // namespace zelk::gtk
