/*
 * Turns system events into steps from one remembered state, shown_, which the three reporting
 * methods set; failed_url_ is filled only while that state is failed_load. A granted event takes
 * the turn for CHECK_INTERVAL, and a refused one leaves the state as it was.
 */
#include "window/check_now.h"

#include <utility>

#include "site/site.h"

namespace zelk {

CheckNow::CheckNow(Clock now) : now_(std::move(now)) {}

void CheckNow::offline_page_shown() {
  shown_ = Shown::offline_page;
  failed_url_.clear();
}

void CheckNow::load_failed(std::string_view url) {
  if (is_in_window_document(url)) {
    shown_ = Shown::failed_load;
    failed_url_ = std::string(url);
  } else {
    // Nothing the offline page could return to.
    shown_ = Shown::application;
    failed_url_.clear();
  }
}

void CheckNow::page_committed(std::string_view url) {
  // The program's own documents (the offline page) are about:blank and change nothing.
  if (is_in_window_document(url)) {
    shown_ = Shown::application;
    failed_url_.clear();
  }
}

bool CheckNow::take_turn() {
  const auto now = now_();
  // Measured from the last granted check: events at 0, 0.6 and 1.0 seconds give checks at 0 and
  // 1.0, because the refused one does not move last_check_.
  if (last_check_ && now - *last_check_ < CHECK_INTERVAL) {
    return false;
  }
  last_check_ = now;
  return true;
}

CheckStep CheckNow::system_event(SystemEvent event) {
  switch (shown_) {
    case Shown::offline_page:
      return take_turn() ? CheckStep{CheckStep::Kind::retry, {}} : CheckStep{};
    case Shown::failed_load:
      // A network event stops at the first operand, so it does not use up the turn of a wake that
      // follows it.
      if (event == SystemEvent::resumed && take_turn()) {
        CheckStep step{CheckStep::Kind::offline_page, std::exchange(failed_url_, {})};
        shown_ = Shown::offline_page;
        return step;
      }
      return {};
    case Shown::application:
      return {};
  }
  return {};
}

}  // namespace zelk
