// The web-process half of the page-to-native channel. In every frame, before any of the page's
// scripts run, it defines window.ipc: a frozen object, held in a non-writable, non-configurable
// property, whose postMessage sends the text together with the frame's own address to the UI
// process. The address is taken here, from the frame, so no page can claim another's; a
// postMessage kept from an earlier document of the frame sends nothing, so a document cannot
// post under the address of the one that replaced it. Only well-formed text without NUL
// crosses: the conversion to UTF-8 would otherwise cut it short, and a shortened text is not
// the text the page posted.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* IPC_MESSAGE = "zelk-ipc";

// Runs before any page script, so the intrinsics it keeps are still the engine's own.
constexpr const char* IPC_FACTORY = R"JS((function (send) {
  'use strict';
  const apply = Reflect.apply;
  const isWellFormed = String.prototype.isWellFormed;
  const includes = String.prototype.includes;
  return Object.freeze({
    postMessage(text) {
      if (typeof text !== 'string' || !apply(isWellFormed, text, []) || apply(includes, text, ['\0'])) {
        return;
      }
      send(text);
    },
  });
}))JS";

// Each new global object of a frame is a new document; postMessage functions of an earlier one
// send nothing.
constexpr const char* GENERATION_KEY = "zelk-ipc-generation";

guint frame_generation(WebKitFrame* frame) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(frame), GENERATION_KEY));
}

struct Sender {
  WebKitWebPage* page;  // referenced
  WebKitFrame* frame;   // referenced
  guint generation;     // of the document this postMessage was made for
};

void free_sender(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  g_object_unref(sender->frame);
  g_object_unref(sender->page);
  delete sender;
}

void post_message(JSCValue* value, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  if (!jsc_value_is_string(value) || frame_generation(sender->frame) != sender->generation) {
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const gchar* uri = webkit_frame_get_uri(sender->frame);
  WebKitUserMessage* message =
      webkit_user_message_new(IPC_MESSAGE, g_variant_new("(ss)", uri != nullptr ? uri : "", text));
  webkit_web_page_send_message_to_view(sender->page, message, nullptr, nullptr, nullptr);
  g_free(text);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint generation = frame_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), GENERATION_KEY, GUINT_TO_POINTER(generation));
  auto* sender = new Sender{static_cast<WebKitWebPage*>(g_object_ref(page)),
                            static_cast<WebKitFrame*>(g_object_ref(frame)), generation};
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(post_message), sender, free_sender, G_TYPE_NONE,
                                          1, JSC_TYPE_VALUE);
  JSCValue* factory = jsc_context_evaluate(context, IPC_FACTORY, -1);
  JSCValue* ipc = factory != nullptr && jsc_value_is_function(factory)
                      ? jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_NONE)
                      : nullptr;
  if (ipc != nullptr && jsc_value_is_object(ipc)) {
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "ipc", JSC_VALUE_PROPERTY_ENUMERABLE, ipc);
    g_object_unref(global);
  }
  // Whatever the factory threw stays here, out of the page's sight.
  jsc_context_clear_exception(context);
  if (ipc != nullptr) {
    g_object_unref(ipc);
  }
  if (factory != nullptr) {
    g_object_unref(factory);
  }
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
