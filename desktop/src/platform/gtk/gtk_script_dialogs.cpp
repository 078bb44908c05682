// JavaScript dialogs (alert, confirm, prompt, and the question before leaving a page), shown by
// the program in a dialog of the window titled by the core. The engine does not say which frame
// opened one: each document announces who it is just before (the web-process extension,
// frame_extension.cpp; a guest its origin, a document of the window's own nothing), in a message
// that arrives ahead of the dialog (the page's messages and its dialog go through one channel,
// in order), and a guest withdraws it after.
#include <memory>
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* DIALOG_ORIGIN_MESSAGE = "zelk-dialog-origin";
constexpr const char* ANNOUNCED_KEY = "zelk-dialog-origin";

std::string take_announced_origin(WebKitWebView* view) {
  auto* announced = static_cast<gchar*>(g_object_steal_data(G_OBJECT(view), ANNOUNCED_KEY));
  std::string origin = announced != nullptr ? announced : "";
  g_free(announced);
  return origin;
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), DIALOG_ORIGIN_MESSAGE) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const gchar* origin = nullptr;
    g_variant_get(parameters, "(&s)", &origin);
    // An empty origin withdraws the announcement of a dialog the engine did not show.
    g_object_set_data_full(G_OBJECT(view), ANNOUNCED_KEY, *origin != '\0' ? g_strdup(origin) : nullptr, g_free);
  }
  return TRUE;
}

struct DialogUnref {
  void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  const std::string origin = take_announced_origin(view);
  if (!options.chrome.dialog_title) {
    return FALSE;
  }
  const gchar* message = webkit_script_dialog_get_message(script_dialog);
  // The title leads the text too, where a narrow title bar cannot cut it short.
  const std::string title = options.chrome.dialog_title(origin);
  GtkWidget* dialog =
      new_window_dialog(view, type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, title,
                        title, message != nullptr ? message : "");
  GtkWidget* entry = nullptr;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      entry = gtk_entry_new();
      const gchar* default_text = webkit_script_dialog_prompt_get_default_text(script_dialog);
      gtk_entry_set_text(GTK_ENTRY(entry), default_text != nullptr ? default_text : "");
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE,
                       0);
      break;
    }
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Stay on Page", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Leave Page", GTK_RESPONSE_OK);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The page waits until the dialog is closed; the engine's dialog is answered then.
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(script_dialog), DialogUnref{});
  when_answered(dialog, [held, type, entry](gint response) {
    const bool ok = response == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(held.get(), ok ? TRUE : FALSE);
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok) {
      webkit_script_dialog_prompt_set_text(held.get(), gtk_entry_get_text(GTK_ENTRY(entry)));
    }
    webkit_script_dialog_close(held.get());
  });
  return TRUE;
}

}  // namespace

void connect_script_dialogs(WebKitWebView* view, WebViewOptions& options) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &options);
}

}  // namespace zelk::gtk
