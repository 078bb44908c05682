// The web-process half of the rules for embedded documents of other sites. The engine's
// permission requests, print requests and JavaScript dialogs do not say which frame they come
// from, so in every frame below the main one whose origin is not one of the window's own
// (site/site.h), before any of its scripts run, this replaces what such a document must not do
// in the window: printing does nothing; clipboard reads, pastes by script, location, camera,
// microphone, screen capture and notifications are refused without a question; and alert,
// confirm and prompt first announce the document's origin to the UI process, whose dialog then
// names it. The replacements are fixed (non-writable, non-configurable) on the document's own
// global object and prototypes, and use only intrinsics taken before the page could change them.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "site/site.h"

namespace {

using zelk::gtk::adopt;
using zelk::gtk::GCharPtr;

constexpr const char* kDialogOriginMessage = "zelk-dialog-origin";

constexpr const char* kGuardFactory = R"JS((function (announce, withdraw) {
  'use strict';
  const global = globalThis;
  const define = Object.defineProperty;
  const apply = Reflect.apply;
  const lower = String.prototype.toLowerCase;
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

  fixed(prototype('Clipboard'), 'read', function read() { return refused(); });
  fixed(prototype('Clipboard'), 'readText', function readText() { return refused(); });
  const exec = prototype('Document') && prototype('Document').execCommand;
  if (exec) {
    fixed(prototype('Document'), 'execCommand', function execCommand(command, showUI, value) {
      const name = text(command);
      return apply(lower, name, []) === 'paste' ? false : apply(exec, this, [name, showUI, value]);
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
  }
}))JS";

// One message to the view: the page it goes through, and the origin it says (empty: none).
struct Announcement {
  Announcement(WebKitWebPage* through, std::string said)
      : page(static_cast<WebKitWebPage*>(g_object_ref(through))), origin(std::move(said)) {}
  ~Announcement() { g_object_unref(page); }
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;

  WebKitWebPage* page;
  std::string origin;
};

void send(gpointer data) {
  const auto& announcement = *static_cast<Announcement*>(data);
  WebKitUserMessage* message =
      webkit_user_message_new(kDialogOriginMessage, g_variant_new("(s)", announcement.origin.c_str()));
  webkit_web_page_send_message_to_view(announcement.page, message, nullptr, nullptr, nullptr);
}

// A JavaScript function that sends the announcement.
JSCValue* sender(JSCContext* context, WebKitWebPage* page, std::string origin) {
  return jsc_value_new_function(
      context, nullptr, G_CALLBACK(send), new Announcement(page, std::move(origin)),
      [](gpointer data) { delete static_cast<Announcement*>(data); }, G_TYPE_NONE, 0);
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

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) {
    return;  // always one of the window's own documents, or the offline page
  }
  const auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  const std::string origin = origin_of(context.get());
  if (zelk::is_in_window_origin(origin)) {
    return;
  }
  const auto announce = adopt(sender(context.get(), page, origin));
  const auto withdraw = adopt(sender(context.get(), page, ""));
  const auto factory = adopt(jsc_context_evaluate(context.get(), kGuardFactory, -1));
  if (factory && jsc_value_is_function(factory.get())) {
    adopt(jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, announce.get(), JSC_TYPE_VALUE, withdraw.get(),
                                  G_TYPE_NONE));
  }
  // Whatever the factory threw stays here, out of the page's sight.
  jsc_context_clear_exception(context.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
