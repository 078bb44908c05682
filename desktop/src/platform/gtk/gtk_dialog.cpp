// The dialogs the web view's concerns put over the window: modal to it, gone with it, each
// answered once.
#include <functional>
#include <string>
#include <utility>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {

GtkWidget* new_window_dialog(WebKitWebView* view, GtkMessageType type, const std::string& title,
                             const std::string& text, const std::string& secondary) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", text.c_str());
  if (!secondary.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

void when_answered(GtkWidget* dialog, std::function<void(gint response)> answered) {
  using Answered = std::function<void(gint)>;
  auto* pending = new Answered(std::move(answered));
  // Answered once: by its response, or as dismissed when it goes without one (with its window).
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     if (auto once = std::exchange(*static_cast<Answered*>(data), nullptr)) {
                       once(response);
                     }
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        if (auto once = std::exchange(*static_cast<Answered*>(data), nullptr)) {
          once(GTK_RESPONSE_DELETE_EVENT);
        }
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Answered*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
}

}  // namespace zelk::gtk
