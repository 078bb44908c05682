// When the machine wakes from sleep or a network becomes available, the window checks the server
// again at once instead of leaving that to the offline page's own timer or to the user. The rule
// is written once here for every backend: a backend reports the system's events, and the window's
// handlers report what it shows.
//
// Promises: on the offline page each event asks for one check, through the page's own Retry, so
// the page does exactly what a click on Retry does (nothing while a check of its own runs); a
// burst of events asks at most once a second. A window showing the application does nothing,
// except after a wake when the last main-frame load of an in-window address failed and the
// engine's own handling shows that failure: it then shows the offline page that checks the
// server and returns to that address, as a lost connection does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/webview.h"

namespace zelk {

inline constexpr std::chrono::seconds CHECK_INTERVAL{1};

struct CheckStep {
  enum class Kind { none, retry, offline_page };
  Kind kind = Kind::none;
  std::string return_url;  // offline_page: the address whose load failed
  friend bool operator==(const CheckStep&, const CheckStep&) = default;
};

class CheckNow {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit CheckNow(Clock now = [] { return std::chrono::steady_clock::now(); });

  // The window shows the offline page: its first document, or one the recovery rule showed.
  void offline_page_shown();
  // A main-frame load of `url` failed, and the engine's own handling shows the failure.
  void load_failed(std::string_view url);
  // A main-frame document of `url` committed (its server answered).
  void page_committed(std::string_view url);

  [[nodiscard]] CheckStep system_event(SystemEvent event);

  // Whether the window shows the offline page now.
  [[nodiscard]] bool shows_offline_page() const { return shown_ == Shown::offline_page; }

 private:
  enum class Shown { offline_page, application, failed_load };
  // Whether a check may be asked for now; if so, it is counted as asked.
  bool take_turn();

  Clock now_;
  Shown shown_ = Shown::offline_page;
  std::string failed_url_;
  std::optional<std::chrono::steady_clock::time_point> last_check_;
};

}  // namespace zelk
