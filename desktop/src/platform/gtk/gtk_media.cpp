// Calls in the page: peer connections where the engine is built with them (Debian 12's is not,
// and RTCPeerConnection stays undefined there), cameras and microphones through GStreamer, and
// screens through the desktop portal's screen casting, each asked of the user by the permission
// handler.
//
// With no device of the kind asked for, the engine asks nobody and rejects getUserMedia with an
// OverconstrainedError that names no constraint, where the standard has NotFoundError, which is
// what pages look for to say that no camera or microphone is there. A script at the start of
// every document gives that answer instead; a rejection that names a constraint, and every
// other answer, passes as it is. It keeps what it uses out of the page's reach before any page
// script runs.
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* NO_DEVICE_SCRIPT = R"js((() => {
  const media = globalThis.MediaDevices && MediaDevices.prototype;
  const original = media && Object.getOwnPropertyDescriptor(media, 'getUserMedia');
  if (!original || typeof original.value !== 'function') return;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const then = Promise.prototype.then;
  const Exception = DOMException;
  const Overconstrained = globalThis.OverconstrainedError;
  const constraintOf = Overconstrained && Object.getOwnPropertyDescriptor(Overconstrained.prototype, 'constraint').get;
  const getUserMedia = original.value;
  const wrapped = {
    getUserMedia(constraints) {
      return call(then, call(getUserMedia, this, constraints), undefined, (error) => {
        if (Overconstrained && error instanceof Overconstrained && call(constraintOf, error) === '') {
          throw new Exception('Requested device not found', 'NotFoundError');
        }
        throw error;
      });
    },
  };
  Object.defineProperty(media, 'getUserMedia', { ...original, value: wrapped.getUserMedia });
})();)js";

void add_script(WebKitUserContentManager* manager, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void connect_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Camera and microphone, which the permission handler asks the user for, and peer connections.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  add_script(webkit_web_view_get_user_content_manager(view), NO_DEVICE_SCRIPT);
}

}  // namespace zelk::gtk
