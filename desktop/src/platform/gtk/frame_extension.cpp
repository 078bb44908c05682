// The web-process half of the rules for the documents of other sites in the window. The engine's
// permission requests, print requests, JavaScript dialogs and new-window requests do not say
// which frame they come from, so each frame's document is judged here when its window object is
// cleared, before any of its scripts run. A guest is a document whose origin is not one of the
// window's own (site/site.h), or one inside such a document: an embedded page of another site and
// every frame it creates, an opaque or sandboxed document, the main frame's too when it shows none
// of the window's own pages.
//
// In a guest, what it must not do in the window is replaced: printing does nothing (print() and
// the print command); clipboard reads, every paste command, location, camera, microphone, screen
// capture and notifications are refused without a question, and permission states read denied;
// window.open answers null outside the document's own user activation; alert, confirm, prompt
// and the leave-page question first announce the document's origin to the UI process, whose
// dialog then names it. The UI process is told that a guest is shown, when the user first
// interacts with one, and whenever a guest's script may run inside a call of another document.
// The replacements are fixed (non-writable, non-configurable) on the document's own global object
// and prototypes, and use only intrinsics taken before the page could change them.
//
// In a document of the window's own, each call that may open a window (window.open, the
// three-argument document.open, click(), a dispatched click) is bracketed by two messages, so
// that the UI process knows that the requests arriving in between are the window's own; its
// dialogs announce that they are the window's own.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "site/site.h"

namespace zelk {
namespace {

using gtk::adopt;
using gtk::GCharPtr;
using gtk::GObjectPtr;

constexpr const char* kDialogOriginMessage = "zelk-dialog-origin";
constexpr const char* kGuestMessage = "zelk-guest";
constexpr const char* kOwnOpeningMessage = "zelk-own-opening";

// Every frame: the leave-page question is asked right after the frame's beforeunload listeners
// ran, and before the next frame's run, so each frame announces who it is first (nothing, for a
// document of the window's own).
constexpr const char* kLeavePageAnnouncer = R"JS((function (announce) {
  'use strict';
  Reflect.apply(EventTarget.prototype.addEventListener, globalThis, ['beforeunload', () => announce(), true]);
}))JS";

constexpr const char* kOwnDocument = R"JS((function (begin, end, announce) {
  'use strict';
  const global = globalThis;
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const typeOf = describe(Event.prototype, 'type').get;
  // As the engine made them: the page may still replace them.
  const wrap = (target, name, when) => {
    const found = target && describe(target, name);
    if (!found || typeof found.value !== 'function') {
      return;
    }
    const original = found.value;
    found.value = {
      [name]() {
        if (!apply(when, this, arguments)) {
          return apply(original, this, arguments);
        }
        begin();
        try {
          return apply(original, this, arguments);
        } finally {
          end();
        }
      },
    }[name];
    define(target, name, found);
  };
  const always = () => true;
  // Its dialogs say that they are the window's own, whatever a guest announced before.
  for (const name of ['alert', 'confirm', 'prompt']) {
    wrap(global, name, () => { announce(); return false; });
  }
  wrap(global, 'open', always);
  wrap(Document.prototype, 'open', function () { return arguments.length >= 3; });
  wrap(HTMLElement.prototype, 'click', always);
  wrap(EventTarget.prototype, 'dispatchEvent', function (event) {
    try {
      return apply(typeOf, event, []) === 'click';
    } catch (e) {
      return false;  // not an event: the engine's own call throws
    }
  });
}))JS";

constexpr const char* kGuestGuard = R"JS((function (announce, withdraw, activated, entered) {
  'use strict';
  const global = globalThis;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const apply = Reflect.apply;
  const lower = String.prototype.toLowerCase;
  const includes = String.prototype.includes;
  const listen = EventTarget.prototype.addEventListener;
  const text = String;
  const later = setTimeout;
  const Refusal = DOMException;
  const Settled = Promise;
  const fixed = (target, name, value) => {
    if (target) {
      try {
        define(target, name, { value, writable: false, configurable: false, enumerable: true });
      } catch (e) {}
    }
  };
  const refused = () => new Settled((_, reject) => reject(new Refusal('Not allowed in an embedded page of another site', 'NotAllowedError')));
  const prototype = (name) => global[name] && global[name].prototype;

  for (const name of ['alert', 'confirm', 'prompt']) {
    const original = global[name];
    // Withdrawn after, for a dialog the engine did not show (as while the page unloads).
    fixed(global, name, function () { announce(); try { return apply(original, global, arguments); } finally { withdraw(); } });
  }
  fixed(global, 'print', function print() {});

  // Opening a window: only while the user's activation of this very document lasts.
  const activation = global.navigator && global.navigator.userActivation;
  const isActive = prototype('UserActivation') && describe(prototype('UserActivation'), 'isActive');
  const active = () => {
    try {
      return Boolean(activation && isActive && apply(isActive.get, activation, []));
    } catch (e) {
      return false;
    }
  };
  const windowOpen = global.open;
  if (typeof windowOpen === 'function') {
    fixed(global, 'open', function open() { return active() ? apply(windowOpen, global, arguments) : null; });
  }
  const documentOpen = prototype('Document') && prototype('Document').open;
  if (documentOpen) {
    // With three arguments it is window.open.
    fixed(prototype('Document'), 'open', function open() {
      return arguments.length >= 3 && !active() ? null : apply(documentOpen, this, arguments);
    });
  }

  fixed(prototype('Clipboard'), 'read', function read() { return refused(); });
  fixed(prototype('Clipboard'), 'readText', function readText() { return refused(); });
  const exec = prototype('Document') && prototype('Document').execCommand;
  if (exec) {
    fixed(prototype('Document'), 'execCommand', function execCommand(command, showUI, value) {
      const name = text(command);
      // The engine knows commands by name in any letter case: paste, PasteAsPlainText,
      // PasteAndMatchStyle, PasteAsQuotation, PasteFont... and print.
      const lowered = apply(lower, name, []);
      return apply(includes, lowered, ['paste']) || lowered === 'print' ? false : apply(exec, this, [name, showUI, value]);
    });
  }

  const denied = { code: 1, message: 'User denied Geolocation', PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3 };
  fixed(prototype('Geolocation'), 'getCurrentPosition', function getCurrentPosition(success, error) {
    if (typeof error === 'function') later(() => error(denied), 0);
  });
  fixed(prototype('Geolocation'), 'watchPosition', function watchPosition(success, error) {
    if (typeof error === 'function') later(() => error(denied), 0);
    return 0;
  });
  fixed(prototype('MediaDevices'), 'getUserMedia', function getUserMedia() { return refused(); });
  fixed(prototype('MediaDevices'), 'getDisplayMedia', function getDisplayMedia() { return refused(); });
  if (global.Notification) {
    fixed(global.Notification, 'requestPermission', function requestPermission(callback) {
      if (typeof callback === 'function') later(() => callback('denied'), 0);
      return new Settled((resolve) => resolve('denied'));
    });
    fixed(global.Notification, 'permission', 'denied');
  }
  // The engine answers a query by the top document's origin, which is the window's own: a guest
  // is granted nothing by its own.
  if (prototype('PermissionStatus') && describe(prototype('PermissionStatus'), 'state')) {
    try {
      define(prototype('PermissionStatus'), 'state', { get: function state() { return 'denied'; }, configurable: false, enumerable: true });
    } catch (e) {}
  }

  let interacted = false;
  for (const type of ['pointerdown', 'mousedown', 'keydown', 'touchend']) {
    apply(listen, global, [type, (event) => {
      if (!interacted && event.isTrusted) {
        interacted = true;
        activated();
      }
    }, true]);
  }
  // Another document's call can run this one's script at once only through these.
  for (const type of ['focus', 'blur', 'pagehide', 'beforeunload']) {
    apply(listen, global, [type, () => entered(), true]);
  }
}))JS";

// One message to the view: the page it goes through, its name and the text it carries.
struct Message {
  Message(WebKitWebPage* through, const char* message_name, std::string message_text)
      : page(static_cast<WebKitWebPage*>(g_object_ref(through))), name(message_name), text(std::move(message_text)) {}
  ~Message() { g_object_unref(page); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  WebKitWebPage* page;
  const char* name;
  std::string text;
};

void send(const Message& message) {
  WebKitUserMessage* user_message = webkit_user_message_new(message.name, g_variant_new("(s)", message.text.c_str()));
  webkit_web_page_send_message_to_view(message.page, user_message, nullptr, nullptr, nullptr);
}

// A JavaScript function that sends the message.
GObjectPtr<JSCValue> sender(JSCContext* context, WebKitWebPage* page, const char* name, std::string text) {
  return adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(+[](gpointer data) { send(*static_cast<Message*>(data)); }),
      new Message(page, name, std::move(text)), [](gpointer data) { delete static_cast<Message*>(data); }, G_TYPE_NONE,
      0));
}

// Calls the factory that `source` evaluates to with `arguments`; whatever it throws stays here,
// out of the page's sight.
template <class... Values>
void install(JSCContext* context, const char* source, const Values&... arguments) {
  const auto factory = adopt(jsc_context_evaluate(context, source, -1));
  if (factory && jsc_value_is_function(factory.get())) {
    JSCValue* values[] = {arguments.get()...};
    adopt(jsc_value_function_callv(factory.get(), sizeof...(arguments), values));
  }
  jsc_context_clear_exception(context);
}

// The origin of the frame's new document, read before any of its scripts could change what
// self.origin answers.
std::string origin_of(JSCContext* context) {
  const auto value = adopt(jsc_context_evaluate(context, "self.origin", -1));
  jsc_context_clear_exception(context);
  if (!value || !jsc_value_is_string(value.get())) {
    return {};
  }
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text != nullptr ? text.get() : "";
}

// Whether a document around the frame's is not one of the window's own. Only the engine's DOM
// objects show a frame element across origins; they are deprecated but kept in this API version.
// Anything it cannot follow counts as such a document.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
bool inside_a_guest(JSCContext* context) {
  const auto document = adopt(jsc_context_evaluate(context, "document", -1));
  jsc_context_clear_exception(context);
  WebKitDOMNode* node = document ? webkit_dom_node_for_js_value(document.get()) : nullptr;
  while (node != nullptr && WEBKIT_DOM_IS_DOCUMENT(node)) {
    const auto window = adopt(webkit_dom_document_get_default_view(WEBKIT_DOM_DOCUMENT(node)));
    if (!window) {
      return true;
    }
    WebKitDOMElement* owner = webkit_dom_dom_window_get_frame_element(window.get());
    if (owner == nullptr) {
      return false;  // the top of the page
    }
    WebKitDOMDocument* around = webkit_dom_node_get_owner_document(WEBKIT_DOM_NODE(owner));
    const GCharPtr origin(around != nullptr ? webkit_dom_document_get_origin(around) : nullptr);
    if (origin == nullptr || !is_in_window_origin(origin.get())) {
      return true;
    }
    node = WEBKIT_DOM_NODE(around);
  }
  return true;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  const std::string origin = origin_of(context.get());
  const bool guest = !is_in_window_origin(origin) || inside_a_guest(context.get());
  const std::string named = guest ? origin : "";
  install(context.get(), kLeavePageAnnouncer, sender(context.get(), page, kDialogOriginMessage, named));
  if (!guest) {
    install(context.get(), kOwnDocument, sender(context.get(), page, kOwnOpeningMessage, "begin"),
            sender(context.get(), page, kOwnOpeningMessage, "end"),
            sender(context.get(), page, kDialogOriginMessage, ""));
    return;
  }
  send(Message(page, kGuestMessage, "shown"));
  install(context.get(), kGuestGuard, sender(context.get(), page, kDialogOriginMessage, named),
          sender(context.get(), page, kDialogOriginMessage, ""),
          sender(context.get(), page, kGuestMessage, "activated"),
          sender(context.get(), page, kGuestMessage, "entered"));
}

}  // namespace
}  // namespace zelk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(zelk::on_window_object_cleared), nullptr);
}
