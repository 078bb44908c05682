// The program's print command: the engine's print dialog for the main frame's document. The
// dialog runs a loop of its own until it is answered, so it opens from the main loop, after the
// key or the menu item that asked for it is done, and a second request while one is open or
// queued is dropped.
#include <gtk/gtk.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* PRINTING_KEY = "zelk-printing";

gboolean run_print_dialog(gpointer data) {
  auto view = static_cast<WeakRef<WebKitWebView>*>(data)->get();
  if (!view) {
    return G_SOURCE_REMOVE;
  }
  auto operation = adopt(webkit_print_operation_new(view.get()));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
  // Printed or cancelled, the dialog told the user.
  (void)webkit_print_operation_run_dialog(operation.get(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  g_object_set_data(G_OBJECT(view.get()), PRINTING_KEY, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void print_page(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), PRINTING_KEY) != nullptr) {
    return;
  }
  g_object_set_data(G_OBJECT(view), PRINTING_KEY, GINT_TO_POINTER(1));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_print_dialog, new WeakRef<WebKitWebView>(view),
                  [](gpointer data) { delete static_cast<WeakRef<WebKitWebView>*>(data); });
}

}  // namespace zelk::gtk
