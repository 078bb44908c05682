// The navigation policy of a web view on the Windows web view control. NavigationStarting comes
// for every top-level navigation, redirect hops included (never for a frame's), before its
// request: the navigation hook decides, and what it refuses is cancelled, as is an address the
// control cannot tell. NewWindowRequested is always handled with no window, so the control
// opens none and waits for none; the new-window hook sees the address when the core's rule for
// guests (site/guests.h) lets the request through: it names the frame the request came from,
// and the control counts user gestures itself (one opening spends one).
#include "platform/win32/webview_handlers.h"
#include "site/guests.h"
#include "site/site.h"

namespace zelk::win32 {
namespace {

// Who asked, from the frame the control names and the frames that hold it.
Asker asker_of(ICoreWebView2NewWindowRequestedEventArgs* args) {
  Com<ICoreWebView2NewWindowRequestedEventArgs3> third;
  Com<ICoreWebView2FrameInfo> frame;
  if (FAILED(
          args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3, reinterpret_cast<void**>(third.put()))) ||
      FAILED(third->get_OriginalSourceFrameInfo(frame.put())) || !frame) {
    return Asker::unknown;  // a control of an older version
  }
  while (frame) {
    const auto source = read_text(frame.get(), &ICoreWebView2FrameInfo::get_Source);
    if (!source || !is_in_window_document(*source)) {
      return Asker::guest;
    }
    Com<ICoreWebView2FrameInfo2> described;
    if (FAILED(frame->QueryInterface(IID_ICoreWebView2FrameInfo2, reinterpret_cast<void**>(described.put())))) {
      return Asker::unknown;  // the frames around it are not told
    }
    Com<ICoreWebView2FrameInfo> parent;
    if (FAILED(described->get_ParentFrameInfo(parent.put()))) {
      return Asker::unknown;
    }
    frame = std::move(parent);
  }
  return Asker::window_document;
}

}  // namespace

Result<> connect_navigation(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        const auto uri = read_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
        if (!uri || !options->navigation.navigation_hook(*uri)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [options](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        args->put_Handled(TRUE);
        const auto uri = read_text(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri);
        BOOL user_initiated = FALSE;
        if (FAILED(args->get_IsUserInitiated(&user_initiated))) {
          user_initiated = FALSE;
        }
        GuestOpenings openings(GestureCount::by_engine);
        if (uri && openings.admit(OpeningAsk{.kind = OpeningKind::new_window,
                                             .url = *uri,
                                             .asker = asker_of(args),
                                             .user_gesture = user_initiated != FALSE})) {
          options->navigation.new_window_hook(*uri);
        }
        return S_OK;
      });
  if (auto added = subscriptions.add(view, &ICoreWebView2::add_NavigationStarting,
                                     &ICoreWebView2::remove_NavigationStarting, navigation, "add_NavigationStarting");
      !added) {
    return added;
  }
  return subscriptions.add(view, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                           new_window, "add_NewWindowRequested");
}

}  // namespace zelk::win32
