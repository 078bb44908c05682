// The program's keys that the control lacks: F11 for full screen, Ctrl+W and Ctrl+Q to close the
// window as its close button does, as the core's shortcut table has them. The control raises
// AcceleratorKeyPressed for a key pressed in the page before the page sees it; the core's hook
// decides, and a key it handles is marked so that neither the page nor the control acts on it.
// Every other key stays the control's own (reload, zoom, find, back and forward, print), and so
// does a key held down, whose repeats would toggle full screen over and over.
#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {
namespace {

Key key_of(UINT virtual_key) {
  switch (virtual_key) {
    case VK_F11:
      return Key::f11;
    case 'W':
      return Key::w;
    case 'Q':
      return Key::q;
    default:
      return Key::other;
  }
}

// The modifiers as the thread's input saw them when the key came, as the control's samples read them.
bool held(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

}  // namespace

Result<> connect_keys(ICoreWebView2Controller* controller, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->chrome.input_hook) {
    return {};
  }
  auto pressed = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                              ICoreWebView2AcceleratorKeyPressedEventArgs*>(
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
      [options](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        COREWEBVIEW2_KEY_EVENT_KIND kind{};
        UINT virtual_key = 0;
        COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
        if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&virtual_key)) ||
            FAILED(args->get_PhysicalKeyStatus(&status))) {
          return S_OK;
        }
        // Alt turns a key into a system key.
        if ((kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) ||
            status.WasKeyDown) {
          return S_OK;
        }
        const Key key = key_of(virtual_key);
        if (key == Key::other) {
          return S_OK;
        }
        const UserInput input{.kind = UserInput::Kind::key,
                              .key = key,
                              .control = held(VK_CONTROL),
                              .shift = held(VK_SHIFT),
                              .alt = held(VK_MENU)};
        if (options->chrome.input_hook(input)) {
          args->put_Handled(TRUE);
        }
        return S_OK;
      });
  return subscriptions.add(controller, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
                           &ICoreWebView2Controller::remove_AcceleratorKeyPressed, pressed,
                           "add_AcceleratorKeyPressed");
}

}  // namespace zelk::win32
