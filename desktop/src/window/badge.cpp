#include "window/badge.h"

#include <algorithm>

#include "site/site.h"
#include "text/text.h"

namespace zelk {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\f";

// The decimal digits at the start of `text`, saturated at MAX_BADGE_COUNT; how many there were.
std::uint64_t read_count(std::string_view text, std::size_t& digits) {
  std::uint64_t value = 0;
  digits = 0;
  while (digits < text.size() && text::is_ascii_digit(text[digits])) {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    value = value > (MAX_BADGE_COUNT - digit) / 10 ? MAX_BADGE_COUNT : value * 10 + digit;
    ++digits;
  }
  return value;
}

}  // namespace

AppBadge count_badge(std::uint64_t count) {
  if (count == 0) {
    return {};
  }
  count = std::min(count, MAX_BADGE_COUNT);
  const std::string number = std::to_string(count);
  return AppBadge{AppBadge::Kind::count, count, count > 9 ? "9+" : number, number + " unread"};
}

AppBadge flag_badge() { return AppBadge{AppBadge::Kind::flag, 0, "", "Unread"}; }

std::optional<std::uint64_t> title_count(std::string_view title) {
  const std::size_t start = title.find_first_not_of(WHITE_SPACE);
  if (start == std::string_view::npos || title[start] != '(') {
    return std::nullopt;
  }
  std::string_view rest = title.substr(start + 1);
  std::size_t digits = 0;
  const std::uint64_t count = read_count(rest, digits);
  if (digits == 0) {
    return std::nullopt;
  }
  rest.remove_prefix(digits);
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
  }
  if (!rest.starts_with(')')) {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  if (!rest.empty() && WHITE_SPACE.find(rest.front()) == std::string_view::npos) {
    return std::nullopt;  // "(1)st", "(2)-(3)": a parenthesis that is part of the words
  }
  return count;
}

bool is_badge_message(std::string_view text) {
  return text == BADGE_MESSAGE ||
         (text.starts_with(BADGE_MESSAGE) && text.substr(BADGE_MESSAGE.size()).starts_with(':'));
}

std::optional<AppBadge> badge_request(std::string_view text) {
  if (text == BADGE_MESSAGE) {
    return flag_badge();
  }
  if (!is_badge_message(text)) {
    return std::nullopt;
  }
  const std::string_view number = text.substr(BADGE_MESSAGE.size() + 1);
  std::size_t digits = 0;
  const std::uint64_t count = read_count(number, digits);
  // As the page's API writes them: digits only, without a leading zero, within the limit
  // (read_count saturates there).
  const bool within = count < MAX_BADGE_COUNT || number == std::to_string(MAX_BADGE_COUNT);
  if (digits == 0 || digits != number.size() || (digits > 1 && number.front() == '0') || !within) {
    return std::nullopt;
  }
  return count_badge(count);
}

// Within a site the title stays until the new document's own is told: an engine tells only a
// change, and the next page of a site often has the same title. Another site's starts afresh.
AppBadge BadgeRule::document_started(std::string_view url) {
  if (origin_of(url) != origin_of(url_)) {
    title_.clear();
  }
  url_ = url;
  requested_.reset();
  return badge();
}

AppBadge BadgeRule::title_changed(std::string_view url, std::string_view title) {
  url_ = url;
  title_ = title;
  return badge();
}

AppBadge BadgeRule::page_message(std::string_view source, std::string_view text) {
  if (is_in_window_document(source)) {
    if (auto requested = badge_request(text)) {
      requested_ = std::move(*requested);
    }
  }
  return badge();
}

AppBadge BadgeRule::badge() const {
  if (requested_) {
    return *requested_;
  }
  if (!is_in_window_document(url_)) {
    return {};
  }
  return count_badge(title_count(title_).value_or(0));
}

}  // namespace zelk
