// The web-process half of the page-to-native channel. In every frame, before any of the page's
// scripts run, it defines window.ipc: a frozen object, held in a non-writable, non-configurable
// property, whose postMessage sends the text together with the frame's own address to the UI
// process. The address is taken here, from the frame, so no page can claim another's.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kMessageName = "zelk-ipc";

struct Sender {
  WebKitWebPage* page;  // referenced
  WebKitFrame* frame;   // referenced
};

void free_sender(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  g_object_unref(sender->frame);
  g_object_unref(sender->page);
  delete sender;
}

void post_message(JSCValue* value, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  if (!jsc_value_is_string(value)) {
    return;  // only text crosses the channel
  }
  gchar* text = jsc_value_to_string(value);
  const gchar* uri = webkit_frame_get_uri(sender->frame);
  WebKitUserMessage* message =
      webkit_user_message_new(kMessageName, g_variant_new("(ss)", uri != nullptr ? uri : "", text));
  webkit_web_page_send_message_to_view(sender->page, message, nullptr, nullptr, nullptr);
  g_free(text);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* sender =
      new Sender{static_cast<WebKitWebPage*>(g_object_ref(page)), static_cast<WebKitFrame*>(g_object_ref(frame))};
  JSCValue* function = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender, free_sender,
                                              G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, function);
  // Object.freeze is still the engine's own here: no page script has run in this global yet.
  JSCValue* object_constructor = jsc_context_get_value(context, "Object");
  JSCValue* frozen = jsc_value_object_invoke_method(object_constructor, "freeze", JSC_TYPE_VALUE, ipc, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "ipc", JSC_VALUE_PROPERTY_ENUMERABLE, ipc);
  g_object_unref(global);
  if (frozen != nullptr) {
    g_object_unref(frozen);
  }
  g_object_unref(object_constructor);
  g_object_unref(ipc);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
