// The app's unread count, as the launcher or the taskbar shows it. It comes from the main
// window's page: the count the page gave through navigator.setAppBadge and
// navigator.clearAppBadge, which the program defines for the window's main document and which
// reach it as page messages; otherwise a count at the start of the page's title, "(3) Inbox".
// Only documents of the window's own origins count (site/site.h): never the offline page, never
// an embedded page of another site. A count the page gave lasts as long as its document: the
// next document starts again from the title.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace zelk {

// The largest count a page can give (the Badging API's own limit, 2^53 - 1, the page's
// Number.MAX_SAFE_INTEGER).
inline constexpr std::uint64_t MAX_BADGE_COUNT = (std::uint64_t{1} << 53) - 1;

// What navigator.setAppBadge and clearAppBadge post: "zelk:badge" for a badge without a number,
// "zelk:badge:N" for a count (0 clears it).
inline constexpr std::string_view BADGE_MESSAGE = "zelk:badge";
// The script quotes it.
static_assert(BADGE_MESSAGE.find_first_of("'\\\n") == std::string_view::npos);

namespace badge_detail {

// The texts joined at compile time, so that the page's script and the program read one name.
template <const std::string_view&... parts>
struct Joined {
  static constexpr auto characters = [] {
    std::array<char, (parts.size() + ... + 0)> out{};
    auto at = out.begin();
    ((at = std::copy(parts.begin(), parts.end(), at)), ...);
    return out;
  }();
  static constexpr std::string_view text{characters.data(), characters.size()};
};

inline constexpr std::string_view FACTORY_HEAD = R"JS((function (post) {
  'use strict';
  const navigatorClass = globalThis.Navigator;
  if (!globalThis.isSecureContext || typeof navigatorClass !== 'function') return;
  const name = ')JS";
inline constexpr std::string_view FACTORY_TAIL = R"JS(';
  const define = Object.defineProperty;
  const settled = Promise.resolve.bind(Promise);
  const refused = Promise.reject.bind(Promise);
  const Failure = TypeError;
  const toNumber = Number;
  const finite = Number.isFinite;
  const whole = Math.trunc;
  const limit = Number.MAX_SAFE_INTEGER;
  const methods = {
    setAppBadge(contents) {
      try {
        if (contents === undefined) {
          post(name);
          return settled();
        }
        const number = toNumber(contents);
        if (!finite(number) || whole(number) < 0 || whole(number) > limit) {
          return refused(new Failure('The badge must be a whole number from 0 to ' + limit));
        }
        post(name + ':' + whole(number));
        return settled();
      } catch (error) {
        return refused(error);
      }
    },
    clearAppBadge() {
      post(name + ':0');
      return settled();
    },
  };
  for (const method of ['setAppBadge', 'clearAppBadge']) {
    define(navigatorClass.prototype, method, { value: methods[method], writable: true, enumerable: true, configurable: true });
  }
}))JS";

}  // namespace badge_detail

// The page-visible definitions, as the function `(function (post) { ... })`: called with a
// function that posts a text (a page message) from the document, it defines setAppBadge and
// clearAppBadge on Navigator.prototype in a secure context. Each checks its argument as the
// Badging API does (a TypeError for a count that is negative, not finite or above the limit)
// and answers with a promise.
inline constexpr std::string_view BADGE_API_FACTORY =
    badge_detail::Joined<badge_detail::FACTORY_HEAD, BADGE_MESSAGE, badge_detail::FACTORY_TAIL>::text;

// The badge for a count: none for 0, the count itself up to MAX_BADGE_COUNT (more is that).
[[nodiscard]] AppBadge count_badge(std::uint64_t count);
// A badge without a number.
[[nodiscard]] AppBadge flag_badge();

// The count at the start of a title: "(3) Inbox" and "(3)" are 3, "(99+) Inbox" 99; a title
// that does not start with a parenthesised number followed by white space or its end has none.
[[nodiscard]] std::optional<std::uint64_t> title_count(std::string_view title);

// Whether a page message is one of the badge's (well-formed or not).
[[nodiscard]] bool is_badge_message(std::string_view text);
// The badge a well-formed badge message asks for; nothing for any other text.
[[nodiscard]] std::optional<AppBadge> badge_request(std::string_view text);

// The count of the main window, followed through its page's events; each call answers the
// badge to show after the event.
class BadgeRule {
 public:
  // A new main-frame document of `url` has started, before any of its scripts ran.
  AppBadge document_started(std::string_view url);
  // The main frame's document is at `url` and has `title` (empty: none).
  AppBadge title_changed(std::string_view url, std::string_view title);
  // A document at `source` posted `text`; anything but a badge request of the window's own
  // documents changes nothing.
  AppBadge page_message(std::string_view source, std::string_view text);

  [[nodiscard]] AppBadge badge() const;

 private:
  std::string url_;
  std::string title_;
  std::optional<AppBadge> requested_;  // by the current document, through the page's API
};

}  // namespace zelk
