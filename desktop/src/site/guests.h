// What the documents of other sites in the window may open outside it, do to the window's page
// or download. A document of the window's own (its origin and that of every document around it
// in-window, site.h) does as the navigation hooks say. Any other document is a guest: an embedded
// page of another site and every frame it creates, an opaque or sandboxed document. A guest asks
// for any of these only in a user's gesture, and one gesture lets one request through.
//
// The engine does not always tell who asks: GuestOpenings keeps what it learns of the page (a
// guest shown, a guest the user interacted with, the user's own presses) and lets a request of
// unknown source through only where no guest could have made it. A guest navigates the page
// itself only once the user has interacted with it (engines hold cross-origin frames to that).
#pragma once

#include <string>
#include <string_view>

namespace zelk {

enum class OpeningKind {
  new_window,      // window.open, a link or a form aimed at a new window: the new-window hook
  link_click,      // a user's click on a link in any frame: the link-click hook
  top_navigation,  // a load of the page itself: one stopped before its request, or a guest's document
  download,
};

enum class Asker { window_document, guest, unknown };

struct OpeningAsk {
  OpeningKind kind = OpeningKind::new_window;
  std::string url;  // what would be opened, loaded or downloaded
  Asker asker = Asker::unknown;
  bool user_gesture = false;  // the engine says it comes from a user's gesture
};

// Who counts the gestures: the engine (each of its gestures lets one request through) or the
// program, one for each press of a key or a button in the view.
enum class GestureCount { by_engine, by_user_input };

// Whether the request does anything beyond the page that asks: opens something outside, loads
// the window's page, saves a file. Any other (about:blank in a new window, a web link in a frame,
// an address that is refused anyway) needs no gesture and spends none.
[[nodiscard]] bool acts_beyond_the_page(OpeningKind kind, std::string_view url);

class GuestOpenings {
 public:
  explicit GuestOpenings(GestureCount count) : count_(count) {}

  // A new document in the main frame: no guest in it yet.
  void page_changed();
  void guest_shown();
  void guest_activated();
  void user_input();

  // Whether the request may go on; a guest's (or an unknown asker's) gesture is spent on it.
  [[nodiscard]] bool admit(const OpeningAsk& ask);

 private:
  GestureCount count_;
  bool guest_shown_ = false;
  bool guest_activated_ = false;
  bool unspent_input_ = false;
};

}  // namespace zelk
