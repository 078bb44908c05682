// The find bar: a search field over the top right of the page with the count of matches, Enter
// and the down arrow for the next match, Shift+Enter and the up arrow for the previous one, Esc
// and the close button to leave it. The engine's find controller searches, without regard to
// case and around the end of the page.
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* FIND_BAR_KEY = "zelk-find-bar";
constexpr guint FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Owned by the view. The bar's widgets may go first (with the window): the bar is then null.
struct FindBar {
  FindBar(WebKitWebView* owner, GtkWidget* box) : view(owner), bar(box) {
    g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
  }
  ~FindBar() {
    if (bar != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
    }
  }
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  WebKitWebView* view;
  GtkWidget* bar;
  GtkWidget* entry = gtk_search_entry_new();
  GtkWidget* count = gtk_label_new("");
};

WebKitFindController* controller(const FindBar& find) { return webkit_web_view_get_find_controller(find.view); }

void show_count(const FindBar& find, guint matches) {
  const WebViewOptions* options = options_of(find.view);
  const std::string text = options != nullptr && options->match_count_text ? options->match_count_text(matches) : "";
  gtk_label_set_text(GTK_LABEL(find.count), text.c_str());
}

void search(FindBar& find) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(controller(find));
    gtk_label_set_text(GTK_LABEL(find.count), "");
    return;
  }
  webkit_find_controller_search(controller(find), text, FIND_OPTIONS, G_MAXUINT);
  webkit_find_controller_count_matches(controller(find), text, FIND_OPTIONS, G_MAXUINT);
}

void step(FindBar& find, bool forward) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text == nullptr || *text == '\0') {
    return;
  }
  if (forward) {
    webkit_find_controller_search_next(controller(find));
  } else {
    webkit_find_controller_search_previous(controller(find));
  }
}

void leave(FindBar& find) {
  webkit_find_controller_search_finish(controller(find));
  gtk_widget_hide(find.bar);
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (enter || event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_Up) {
    step(find, event->keyval == GDK_KEY_Up ? false : !(enter && (event->state & GDK_SHIFT_MASK) != 0));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void add_find_bar(WebKitWebView* view, GtkOverlay* overlay) {
  auto* find = new FindBar(view, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6));
  g_object_set_data_full(G_OBJECT(view), FIND_BAR_KEY, find, [](gpointer data) { delete static_cast<FindBar*>(data); });

  GtkWidget* previous = icon_button("go-up-symbolic", "Previous match");
  GtkWidget* next = icon_button("go-down-symbolic", "Next match");
  GtkWidget* close = icon_button("window-close-symbolic", "Close");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 24);
  gtk_label_set_width_chars(GTK_LABEL(find->count), 11);
  for (GtkWidget* child : {find->entry, find->count, previous, next, close}) {
    gtk_box_pack_start(GTK_BOX(find->bar), child, FALSE, FALSE, 0);
    gtk_widget_show(child);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(find->bar), "app-notification");
  gtk_widget_set_halign(find->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(find->bar, GTK_ALIGN_START);
  // Hidden until asked for, even when the window shows all it holds.
  gtk_widget_set_no_show_all(find->bar, TRUE);
  gtk_overlay_add_overlay(overlay, find->bar);

  g_signal_connect(find->entry, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { search(*static_cast<FindBar*>(data)); }), find);
  g_signal_connect(find->entry, "key-press-event", G_CALLBACK(on_entry_key), find);
  g_signal_connect(find->entry, "stop-search",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { leave(*static_cast<FindBar*>(data)); }), find);
  g_signal_connect(find->entry, "next-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), true); }), find);
  g_signal_connect(find->entry, "previous-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), false); }),
                   find);
  g_signal_connect(previous, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), false); }), find);
  g_signal_connect(next, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), true); }), find);
  g_signal_connect(close, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { leave(*static_cast<FindBar*>(data)); }), find);
  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  g_signal_connect(finder, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                     show_count(*static_cast<FindBar*>(data), matches);
                   }),
                   find);
  g_signal_connect(
      finder, "failed-to-find-text",
      G_CALLBACK(+[](WebKitFindController*, gpointer data) { show_count(*static_cast<FindBar*>(data), 0); }), find);
}

void show_find_bar(WebKitWebView* view) {
  auto* find = static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), FIND_BAR_KEY));
  if (find == nullptr || find->bar == nullptr) {
    return;
  }
  gtk_widget_show(find->bar);
  gtk_widget_grab_focus(find->entry);  // selects what was searched for last
  search(*find);
}

}  // namespace zelk::gtk
