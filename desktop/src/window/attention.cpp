#include "window/attention.h"

#include <string>
#include <utility>

#include "shell/e2e_events.h"
#include "window/badge.h"

namespace zelk {
namespace {

// The count and what the window was last told of it, so that only a change reaches it.
struct Count {
  std::weak_ptr<Window> window;
  BadgeRule rule;
  AppBadge shown;

  void show(const AppBadge& badge) {
    if (badge == shown) {
      return;
    }
    if (auto target = window.lock()) {
      // One that the window could not take is offered again at the next change.
      if (target->set_badge(badge)) {
        shown = badge;
      }
    }
  }
};

}  // namespace

void add_attention(const std::shared_ptr<Window>& window, WebViewOptions& options) {
  const std::weak_ptr<Window> weak = window;
  options.permissions.notification_shown = [weak] {
    e2e_event("notification shown");
    if (auto target = weak.lock()) {
      (void)target->request_attention();  // the notification itself is shown
    }
  };

  auto count = std::make_shared<Count>(Count{weak, {}, {}});
  options.events.document_started = [count](const std::string& url) { count->show(count->rule.document_started(url)); };
  options.events.title_handler = [count, title = std::move(options.events.title_handler)](const std::string& url,
                                                                                          const std::string& text) {
    if (title) {
      title(url, text);
    }
    count->show(count->rule.title_changed(url, text));
  };
  options.events.message_handler = [count, next = std::move(options.events.message_handler)](const std::string& source,
                                                                                             const std::string& text) {
    if (is_badge_message(text)) {
      count->show(count->rule.page_message(source, text));
    } else if (next) {
      next(source, text);
    }
  };
}

}  // namespace zelk
