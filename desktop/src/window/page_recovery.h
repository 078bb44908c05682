// What the main window shows when its page cannot go on: a main-frame load of an in-window
// address that lost its connection, or the end of the page's process. The rule is written once
// here for every backend; a backend reports what happened and does what the answer says.
//
// Promises: a lost connection to an in-window address shows the offline page, which returns to
// that address once the server answers; any other load failure (a certificate error among them)
// keeps the engine's own handling. A page process that ended, unless the program ended it,
// reloads the address shown when that is in-window, and otherwise shows the offline page for
// the application's address. From the third such event within a minute on (ends and lost
// connections alike), the offline page waits for Retry or its automatic retry instead of going
// back at once, so that a page that keeps failing never loops; once a page of an in-window
// address commits after the offline page was shown, the count starts again, unless that same
// load then loses its connection (a server that breaks off its answers), which counts on.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "shell/webview.h"

namespace zelk {

inline constexpr std::size_t RECOVERY_LIMIT = 3;
inline constexpr std::chrono::seconds RECOVERY_WINDOW{60};

struct RecoveryStep {
  enum class Kind { keep, reload, offline_page };
  Kind kind = Kind::keep;
  std::string return_url;  // offline_page: where it goes once the server answers; empty: the app
  bool wait = false;       // offline_page: starts offline and waits for Retry or its own retry
  friend bool operator==(const RecoveryStep&, const RecoveryStep&) = default;
};

// The causes that count as a lost connection (refused, unresolvable, timed out, reset,
// unreachable).
[[nodiscard]] bool is_connection_loss(LoadError error);

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PageRecovery(Clock now = [] { return std::chrono::steady_clock::now(); });

  // `after_commit`: the failed load's document had committed (page_committed) before it broke off.
  [[nodiscard]] RecoveryStep load_failed(std::string_view url, LoadError error, bool after_commit = false);
  [[nodiscard]] RecoveryStep page_ended(std::string_view shown_url, PageEnd reason);
  void page_committed(std::string_view url);

 private:
  // Counts the event and answers whether the offline page must wait.
  bool count_event();

  Clock now_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
  bool offline_shown_ = false;
  // The count the last commit set aside, for a load that breaks off after committing.
  std::deque<std::chrono::steady_clock::time_point> before_commit_;
};

}  // namespace zelk
