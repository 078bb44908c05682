// The web-process half of the page-to-native channel. In every frame, before any of the page's
// scripts run, it defines window.ipc: a frozen object, held in a non-writable, non-configurable
// property, whose postMessage sends the text together with the frame's own address to the UI
// process. The address is taken here, from the frame, so no page can claim another's; a
// postMessage kept from an earlier document of the frame sends nothing, so a document cannot
// post under the address of the one that replaced it. Only well-formed text without NUL
// crosses: the conversion to UTF-8 would otherwise cut it short, and a shortened text is not
// the text the page posted. Nor does a text longer than 1 MiB (in UTF-8): no message of the
// program is that long, and a page must not make the UI process hold what it sends.
//
// It also keeps a frame sandboxed without allow-popups from opening anything outside: the UI
// process opens a non-web address when the user clicks a link to it in any frame, and cannot
// tell which frame a navigation comes from, so in such a frame a click on a link to an address
// the frame could not show itself (mailto:, tel: and the like) is cancelled here, in a script
// world of its own that the page cannot reach.
//
// The main frame's document also gets navigator.setAppBadge and clearAppBadge, which the engine
// lacks: they post the app's count over the same channel (window/badge.h).
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/gtk/page_message_name.h"
#include "window/badge.h"

namespace {

constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;

// Runs before any page script, so the intrinsics it keeps are still the engine's own.
// A text of more UTF-16 units than the limit has more UTF-8 bytes too; it is dropped before it
// is copied. post_message counts the bytes of the rest.
constexpr const char* IPC_FACTORY = R"JS((function (send, limit) {
  'use strict';
  const apply = Reflect.apply;
  const isWellFormed = String.prototype.isWellFormed;
  const includes = String.prototype.includes;
  return Object.freeze({
    postMessage(text) {
      if (typeof text !== 'string' || text.length > limit || !apply(isWellFormed, text, []) ||
          apply(includes, text, ['\0'])) {
        return;
      }
      send(text);
    },
  });
}))JS";

// Runs in the guard's own world, in a frame that may not open windows. Every click on a link
// to an address outside the web and the frame's own schemes is cancelled, whoever caused it.
constexpr const char* LINK_GUARD = R"JS((function () {
  'use strict';
  const shown = new Set(['http:', 'https:', 'about:', 'blob:', 'data:', 'javascript:']);
  addEventListener('click', (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element) || !node.matches('a, area')) {
        continue;
      }
      const href = typeof node.href === 'string' ? node.href : node.href && node.href.animVal;
      let protocol;
      try {
        protocol = new URL(href, document.baseURI).protocol;
      } catch (e) {
        return;
      }
      if (!shown.has(protocol)) {
        event.preventDefault();
      }
      return;
    }
  }, true);
})())JS";

// Each new global object of a frame is a new document; postMessage functions of an earlier one
// send nothing.
constexpr const char* GENERATION_KEY = "zelk-page-message-generation";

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
  if (std::strlen(text) > MAX_TEXT_BYTES) {
    g_free(text);
    return;
  }
  const gchar* uri = webkit_frame_get_uri(sender->frame);
  WebKitUserMessage* message =
      webkit_user_message_new(zelk::gtk::PAGE_MESSAGE, g_variant_new("(ss)", uri != nullptr ? uri : "", text));
  webkit_web_page_send_message_to_view(sender->page, message, nullptr, nullptr, nullptr);
  g_free(text);
}

bool allows_popups(const gchar* sandbox) {
  gchar** tokens = g_strsplit_set(sandbox, " \t\n\f\r", -1);
  bool found = false;
  for (gchar** token = tokens; *token != nullptr && !found; ++token) {
    found = g_ascii_strcasecmp(*token, "allow-popups") == 0;
  }
  g_strfreev(tokens);
  return found;
}

// Whether the document of `context` is sandboxed without allow-popups by any frame element
// above it. Only the engine's DOM objects show a frame element across origins, and they are
// deprecated but kept in this API version. Anything it cannot follow counts as sandboxed.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
bool may_not_open_windows(JSCContext* context) {
  JSCValue* document = jsc_context_evaluate(context, "document", -1);
  WebKitDOMNode* node = document != nullptr ? webkit_dom_node_for_js_value(document) : nullptr;
  bool restricted = true;
  while (node != nullptr && WEBKIT_DOM_IS_DOCUMENT(node)) {
    WebKitDOMDOMWindow* window = webkit_dom_document_get_default_view(WEBKIT_DOM_DOCUMENT(node));
    if (window == nullptr) {
      break;
    }
    WebKitDOMElement* owner = webkit_dom_dom_window_get_frame_element(window);
    g_object_unref(window);
    if (owner == nullptr) {
      restricted = false;  // the top of the page, reached without a sandbox in the way
      break;
    }
    if (webkit_dom_element_has_attribute(owner, "sandbox")) {
      gchar* sandbox = webkit_dom_element_get_attribute(owner, "sandbox");
      const bool popups = sandbox != nullptr && allows_popups(sandbox);
      g_free(sandbox);
      if (!popups) {
        break;
      }
    }
    node = WEBKIT_DOM_NODE(webkit_dom_node_get_owner_document(WEBKIT_DOM_NODE(owner)));
  }
  if (document != nullptr) {
    g_object_unref(document);
  }
  return restricted;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void guard_links(WebKitFrame* frame, WebKitScriptWorld* guard_world) {
  if (webkit_frame_is_main_frame(frame)) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, guard_world);
  if (may_not_open_windows(context)) {
    JSCValue* done = jsc_context_evaluate(context, LINK_GUARD, -1);
    if (done != nullptr) {
      g_object_unref(done);
    }
  }
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

void define_badge(JSCContext* context, JSCValue* send) {
  const std::string_view factory_text = zelk::BADGE_API_FACTORY;
  JSCValue* factory = jsc_context_evaluate(context, factory_text.data(), static_cast<gssize>(factory_text.size()));
  if (factory != nullptr && jsc_value_is_function(factory)) {
    JSCValue* done = jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (done != nullptr) {
      g_object_unref(done);
    }
  }
  if (factory != nullptr) {
    g_object_unref(factory);
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  guard_links(frame, static_cast<WebKitScriptWorld*>(data));
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint generation = frame_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), GENERATION_KEY, GUINT_TO_POINTER(generation));
  auto* sender = new Sender{static_cast<WebKitWebPage*>(g_object_ref(page)),
                            static_cast<WebKitFrame*>(g_object_ref(frame)), generation};
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(post_message), sender, free_sender, G_TYPE_NONE,
                                          1, JSC_TYPE_VALUE);
  JSCValue* factory = jsc_context_evaluate(context, IPC_FACTORY, -1);
  JSCValue* ipc = factory != nullptr && jsc_value_is_function(factory)
                      ? jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_DOUBLE,
                                                static_cast<double>(MAX_TEXT_BYTES), G_TYPE_NONE)
                      : nullptr;
  if (ipc != nullptr && jsc_value_is_object(ipc)) {
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "ipc", JSC_VALUE_PROPERTY_ENUMERABLE, ipc);
    g_object_unref(global);
  }
  if (webkit_frame_is_main_frame(frame)) {
    define_badge(context, send);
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
  // The guard's world lives as long as the process.
  WebKitScriptWorld* guard_world = webkit_script_world_new();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   guard_world);
}
