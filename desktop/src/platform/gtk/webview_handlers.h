// The signal handlers of a web view on WebKitGTK, one source file per concern. Each concern's
// connect_* function attaches its handlers to a new view; they all read the view's options,
// which live exactly as long as the view (freed with it, after its handlers are gone).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/webview.h"
#include "site/guests.h"

namespace zelk::gtk {

// Navigation policy: the navigation rules put in place (compiled into `rules_directory`) and the
// hook deciding what they stop before any main-frame request, a user's link clicks, the
// new-window hook for target=_blank links and window.open (gtk_navigation.cpp).
void connect_navigation(WebKitWebView* view, WebViewOptions& options, const std::filesystem::path& rules_directory);
// Texts that pages post with window.ipc.postMessage (gtk_page_messages.cpp).
void connect_page_messages(WebKitWebView* view, WebViewOptions& options);
// Permission requests, asked of the user in a dialog (gtk_permissions.cpp).
void connect_permissions(WebKitWebView* view, WebViewOptions& options);
// HTTP authentication: the sign-in panel for in-window servers only (gtk_sign_in.cpp).
void connect_sign_in(WebKitWebView* view, WebViewOptions& options);
// Desktop notifications, shown in the program's name: the remembered answers, a click raising
// the window (gtk_notifications.cpp).
void connect_notifications(WebKitWebView* view, WebViewOptions& options);
// The user clicked a notification of the view: the core's handler brings the window forward.
void notification_clicked(WebKitWebView* view);
// The main frame's title and the start of each of its documents (gtk_title.cpp).
void connect_title(WebKitWebView* view, WebViewOptions& options);
// The program's keys, on the window that holds the view and on the view (gtk_shortcuts.cpp).
void connect_shortcuts(WebKitWebView* view, GtkWindow* window, WebViewOptions& options);
// The find bar over the page, and the command that shows it (gtk_find_bar.cpp).
void add_find_bar(WebKitWebView* view, GtkOverlay* overlay);
void show_find_bar(WebKitWebView* view);
// Notices over the top of the page, and the command that shows one (gtk_notices.cpp).
void add_notices(WebKitWebView* view, GtkOverlay* overlay);
void show_notice(WebKitWebView* view, const Notice& notice);
// Media streams and peer connections, and getUserMedia's answer when no device is there
// (gtk_media.cpp).
void connect_media(WebKitWebView* view);
// The context menu (gtk_context_menu.cpp).
void connect_context_menu(WebKitWebView* view, WebViewOptions& options);
// The print dialog for the view's main frame, opened by the program's key and menu item
// (gtk_print.cpp); a page's own print() keeps the engine's handling.
void print_page(WebKitWebView* view);
// The spelling check of text fields, in the dictionaries the core chooses (gtk_spelling.cpp).
void connect_spelling(WebKitWebView* view, WebViewOptions& options);
void set_spell_checking(WebKitWebView* view, bool on);
// JavaScript dialogs, titled by the core (gtk_script_dialogs.cpp).
void connect_script_dialogs(WebKitWebView* view, WebViewOptions& options);

// What the view's guests may open, load in the page or download (gtk_guests.cpp): connected
// before the navigation policy, which asks it. admit_now judges a request the engine makes at
// once (a new window, a user's link click); admit_as_asked one that comes after its navigation
// action, by that action's gesture and source (a load stopped before its request, a download).
void connect_guests(WebKitWebView* view);
[[nodiscard]] bool admit_now(WebKitWebView* view, OpeningKind kind, const std::string& url, bool user_gesture);
[[nodiscard]] bool admit_as_asked(WebKitWebView* view, OpeningKind kind, const std::string& url);

// The address of the main frame's document as the view shows it, "" before the first
// (gtk_navigation.cpp).
[[nodiscard]] std::string shown_uri(WebKitWebView* view);

// The options a view of this backend was created with, or null (gtk_webview.cpp).
[[nodiscard]] const WebViewOptions* options_of(WebKitWebView* view);

// A message dialog over the window that holds `view`, modal to it and destroyed with it; shown
// by when_answered, which calls `answered` once with the response, or with
// GTK_RESPONSE_DELETE_EVENT when the dialog goes without one (gtk_dialog.cpp).
[[nodiscard]] GtkWidget* new_window_dialog(WebKitWebView* view, GtkMessageType type, const std::string& title,
                                           const std::string& text, const std::string& secondary);
void when_answered(GtkWidget* dialog, std::function<void(gint response)> answered);
// Downloads into the user's download folder, with their bar at the bottom of `content`, the
// box that holds the view (gtk_downloads.cpp).
void connect_downloads(WebKitWebView* view, GtkBox* content);
// A lost connection, an ended page process and committed pages, for the recovery handlers;
// connected after the navigation policy (gtk_recovery.cpp).
void connect_recovery(WebKitWebView* view, WebViewOptions& options);
// A download of the view began (gtk_recovery.cpp): a load that went on as one leaves the page
// shown as it was, which the recovery handlers may not want when that page is the offline page.
void recovery_download_started(WebKitWebView* view, const char* uri);
// Does what the core answered in place of the engine's own handling; false for the engine's own
// (gtk_recovery.cpp).
bool carry_out(WebKitWebView* view, const PageAction& action);
// The machine's wake from sleep and a network that becomes available, told to the system-event
// handler for as long as the view lives (gtk_system_events.cpp).
void connect_system_events(WebKitWebView* view, WebViewOptions& options);

}  // namespace zelk::gtk
