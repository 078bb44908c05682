// The signal handlers of a web view on WebKitGTK, one source file per concern. Each concern's
// connect_* function attaches its handlers to a new view; they all read the view's options,
// which live exactly as long as the view (freed with it, after its handlers are gone).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/webview.h"

namespace zelk::gtk {

// Navigation policy: the navigation rules put in place (compiled into `rules_directory`) and the
// hook deciding what they stop before any main-frame request, a user's link clicks, the
// new-window hook for target=_blank links and window.open (gtk_navigation.cpp).
void connect_navigation(WebKitWebView* view, WebViewOptions& options, const std::filesystem::path& rules_directory);
// Texts that pages post with window.ipc.postMessage (gtk_page_messages.cpp).
void connect_page_messages(WebKitWebView* view, WebViewOptions& options);
// Permission requests: clipboard reads (gtk_permissions.cpp).
void connect_permissions(WebKitWebView* view, WebViewOptions& options);
// HTTP authentication: the sign-in panel for in-window servers only (gtk_sign_in.cpp).
void connect_sign_in(WebKitWebView* view, WebViewOptions& options);
// Downloads into the user's download folder, with their bar at the bottom of `content`, the
// box that holds the view (gtk_downloads.cpp).
void connect_downloads(WebKitWebView* view, GtkBox* content);
// A lost connection, an ended page process and committed pages, for the recovery handlers;
// connected after the navigation policy (gtk_recovery.cpp).
void connect_recovery(WebKitWebView* view, WebViewOptions& options);

}  // namespace zelk::gtk
