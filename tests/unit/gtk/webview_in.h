// The web view that gtk::create_webview put in a window: the first child of the window's content,
// which holds the downloads' bar below it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zelk::testing {

inline WebKitWebView* webview_in(GtkWidget* window) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  auto* view = children != nullptr && WEBKIT_IS_WEB_VIEW(children->data) ? WEBKIT_WEB_VIEW(children->data) : nullptr;
  g_list_free(children);
  return view;
}

}  // namespace zelk::testing
