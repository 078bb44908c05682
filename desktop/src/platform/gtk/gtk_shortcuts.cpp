// The program's keys, before the page sees them: key presses on the window that holds the view
// (its handler runs before the window passes the key to the view), the mouse's back and forward
// buttons and scrolling on the view, each translated for the core's input hook.
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr guint BACK_BUTTON = 8;
constexpr guint FORWARD_BUTTON = 9;

Key key_of(guint keyval) {
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F5:
      return Key::f5;
    case GDK_KEY_F11:
      return Key::f11;
    case GDK_KEY_r:
      return Key::r;
    case GDK_KEY_w:
      return Key::w;
    case GDK_KEY_q:
      return Key::q;
    case GDK_KEY_f:
      return Key::f;
    case GDK_KEY_p:
      return Key::p;
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return Key::plus;
    case GDK_KEY_equal:
      return Key::equal;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return Key::minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return Key::zero;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return Key::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return Key::right;
    default:
      return Key::other;
  }
}

// With a layout of another script the letters are found where the first layout has them, as
// the shortcuts of other programs are.
Key key_of(const GdkEventKey* event) {
  const Key key = key_of(event->keyval);
  if (key != Key::other || event->group == 0) {
    return key;
  }
  guint first_layout = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(event->state),
                                          0, &first_layout, nullptr, nullptr, nullptr)) {
    return key_of(first_layout);
  }
  return Key::other;
}

UserInput with_modifiers(UserInput input, guint state) {
  input.control = (state & GDK_CONTROL_MASK) != 0;
  input.shift = (state & GDK_SHIFT_MASK) != 0;
  input.alt = (state & GDK_MOD1_MASK) != 0;
  return input;
}

bool offer(const WebViewOptions& options, const UserInput& input) {
  return options.chrome.input_hook && options.chrome.input_hook(input);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer view) {
  const WebViewOptions* options = options_of(WEBKIT_WEB_VIEW(view));
  const Key key = key_of(event);
  if (options == nullptr || key == Key::other) {
    return FALSE;
  }
  return offer(*options, with_modifiers(UserInput{.kind = UserInput::Kind::key, .key = key}, event->state)) ? TRUE
                                                                                                            : FALSE;
}

gboolean on_button_press(WebKitWebView*, GdkEventButton* event, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  if (event->type != GDK_BUTTON_PRESS || (event->button != BACK_BUTTON && event->button != FORWARD_BUTTON)) {
    return FALSE;
  }
  const auto kind = event->button == BACK_BUTTON ? UserInput::Kind::back_button : UserInput::Kind::forward_button;
  return offer(options, with_modifiers(UserInput{.kind = kind}, event->state)) ? TRUE : FALSE;
}

gboolean on_scroll(WebKitWebView*, GdkEventScroll* event, gpointer data) {
  const auto& options = *static_cast<const WebViewOptions*>(data);
  double steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = -1;
      break;
    case GDK_SCROLL_DOWN:
      steps = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      steps = event->delta_y;
      break;
    default:
      return FALSE;
  }
  if (steps == 0) {
    return FALSE;
  }
  return offer(options, with_modifiers(UserInput{.kind = UserInput::Kind::scroll, .scroll_steps = steps}, event->state))
             ? TRUE
             : FALSE;
}

}  // namespace

void connect_shortcuts(WebKitWebView* view, GtkWindow* window, WebViewOptions& options) {
  // The window may outlive the view: the handler goes with the view.
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key_press), view, static_cast<GConnectFlags>(0));
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &options);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), &options);
}

}  // namespace zelk::gtk
