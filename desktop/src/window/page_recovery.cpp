/*
 * Decides what follows a failed load or an ended page process by counting recent events in
 * recent_. A commit after the offline page moves that count to before_commit_, where a load that
 * breaks off after committing can take it back. The order of reports therefore matters: the commit
 * first, then its failure.
 */
#include "window/page_recovery.h"

#include <utility>

#include "site/site.h"

namespace zelk {

bool is_connection_loss(LoadError error) {
  switch (error) {
    case LoadError::connection_refused:
    case LoadError::host_not_found:
    case LoadError::timed_out:
    case LoadError::connection_reset:
    case LoadError::unreachable:
      return true;
    case LoadError::certificate:
    case LoadError::other:
    case LoadError::became_download:
      return false;
  }
  return false;
}

PageRecovery::PageRecovery(Clock now) : now_(std::move(now)) {}

bool PageRecovery::count_event() {
  const auto now = now_();
  // An event exactly 60 seconds old no longer counts: events at 0, 30 and 59 seconds reach the
  // limit of 3, while 0, 30 and 60 leave two.
  while (!recent_.empty() && now - recent_.front() >= RECOVERY_WINDOW) {
    recent_.pop_front();
  }
  recent_.push_back(now);
  return recent_.size() >= RECOVERY_LIMIT;
}

RecoveryStep PageRecovery::load_failed(std::string_view url, LoadError error, bool after_commit) {
  // Taken out before the early return, so even an ignored failure uses up the count set aside and
  // no later one can bring it back.
  auto before_commit = std::exchange(before_commit_, {});
  if (!is_connection_loss(error) || !is_in_window_document(url)) {
    return {};
  }
  // With losses at 0 and 10 seconds and a commit at 12, both times are set aside; a break at 13
  // restores them and becomes the third event, so the page waits.
  if (after_commit) {
    // The document committed, then its answer broke off: no success.
    recent_ = std::move(before_commit);
  }
  const bool wait = count_event();
  offline_shown_ = true;
  return RecoveryStep{RecoveryStep::Kind::offline_page, std::string(url), wait};
}

RecoveryStep PageRecovery::page_ended(std::string_view shown_url, PageEnd reason) {
  if (reason == PageEnd::ended_by_program) {
    return {};
  }
  before_commit_.clear();
  const bool in_window = is_in_window_document(shown_url);
  if (count_event()) {
    offline_shown_ = true;
    return RecoveryStep{RecoveryStep::Kind::offline_page, in_window ? std::string(shown_url) : std::string(), true};
  }
  if (in_window) {
    return RecoveryStep{RecoveryStep::Kind::reload, std::string(shown_url), false};
  }
  offline_shown_ = true;
  return RecoveryStep{RecoveryStep::Kind::offline_page, {}, false};
}

void PageRecovery::page_committed(std::string_view url) {
  before_commit_.clear();
  // A commit after a mere reload keeps the count. A page whose process ends at 0, 5 and 10 seconds
  // is reloaded twice and then gets the waiting offline page, although it committed each time in
  // between.
  if (offline_shown_ && is_in_window_document(url)) {
    offline_shown_ = false;
    before_commit_ = std::move(recent_);
    recent_.clear();
  }
}

}  // namespace zelk
