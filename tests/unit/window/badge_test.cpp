// The app's unread count: the count in a title, the page's requests, what a count shows, and
// which of the page's events decide it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "window/badge.h"

namespace zelk {

void PrintTo(const AppBadge& badge, std::ostream* out) {
  *out << "{kind " << static_cast<int>(badge.kind) << ", " << badge.count << ", \"" << badge.label << "\", \""
       << badge.description << "\"}";
}

namespace {

using Kind = AppBadge::Kind;

TEST(TitleCount, IsTheParenthesisedNumberThatStartsTheTitle) {
  struct Case {
    std::string title;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"(3) Inbox", 3},
      {"(3)", 3},
      {"(12) Inbox - Mail", 12},
      {"(0) Inbox", 0},
      {"(007) Agents", 7},
      {"(99+) Inbox", 99},
      {"  (4) padded", 4},
      {"(5)\tTab", 5},
      {"(9007199254740991) limit", MAX_BADGE_COUNT},
      {"(99999999999999999999999) more than the limit", MAX_BADGE_COUNT},
      {"Inbox", std::nullopt},
      {"Inbox (3)", std::nullopt},  // a count elsewhere is the page's words
      {"", std::nullopt},
      {"()", std::nullopt},
      {"(3", std::nullopt},
      {"(3)Inbox", std::nullopt},
      {"(1)st place", std::nullopt},
      {"(2)-(3)", std::nullopt},
      {"(-3) Inbox", std::nullopt},
      {"(+3) Inbox", std::nullopt},
      {"(3.5) Inbox", std::nullopt},
      {"(1,234) Inbox", std::nullopt},
      {"( 3) Inbox", std::nullopt},
      {"(three) Inbox", std::nullopt},
      {"(\xd9\xa3) Arabic-Indic three", std::nullopt},
      {"[3] Inbox", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(title_count(c.title), c.count);
  }
}

TEST(BadgeRequest, TakesOnlyWhatThePagesApiPosts) {
  struct Case {
    std::string text;
    bool badge_message;
    std::optional<AppBadge> badge;
  };
  const Case cases[] = {
      {"zelk:badge", true, flag_badge()},
      {"zelk:badge:5", true, count_badge(5)},
      {"zelk:badge:0", true, AppBadge{}},
      {"zelk:badge:9007199254740991", true, count_badge(MAX_BADGE_COUNT)},
      {"zelk:badge:9007199254740992", true, std::nullopt},
      {"zelk:badge:99999999999999999999", true, std::nullopt},
      {"zelk:badge:", true, std::nullopt},
      {"zelk:badge:05", true, std::nullopt},
      {"zelk:badge:-1", true, std::nullopt},
      {"zelk:badge:+1", true, std::nullopt},
      {"zelk:badge:1.5", true, std::nullopt},
      {"zelk:badge:1 ", true, std::nullopt},
      {"zelk:badge:abc", true, std::nullopt},
      {"zelk:badges", false, std::nullopt},
      {"ZELK:badge:5", false, std::nullopt},
      {"zelk:probe", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_badge_message(c.text), c.badge_message);
    EXPECT_EQ(badge_request(c.text), c.badge);
  }
}

TEST(CountBadge, ShowsOneToNineThenNinePlus) {
  struct Case {
    std::uint64_t count;
    AppBadge badge;
  };
  const Case cases[] = {
      {0, {}},
      {1, {Kind::count, 1, "1", "1 unread"}},
      {3, {Kind::count, 3, "3", "3 unread"}},
      {9, {Kind::count, 9, "9", "9 unread"}},
      {10, {Kind::count, 10, "9+", "10 unread"}},
      {1000, {Kind::count, 1000, "9+", "1000 unread"}},
      {MAX_BADGE_COUNT + 1, {Kind::count, MAX_BADGE_COUNT, "9+", "9007199254740991 unread"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(count_badge(c.count), c.badge);
  }
  EXPECT_EQ(flag_badge(), (AppBadge{Kind::flag, 0, "", "Unread"}));
}

// A run of the main frame's events, and the badge after each.
TEST(BadgeRule, FollowsTheTitleUntilThePageGivesACountForAsLongAsItsDocumentLasts) {
  const std::string app = "https://" + std::string(build_values::app_host) + "/app/";
  const std::string signin = "https://" + std::string(build_values::signin_host) + "/login";
  const std::string guest = "https://guest.example/frame";
  enum class Event { start, title, message };
  struct Step {
    Event event;
    std::string url;   // start and title: the main document's; message: the posting document's
    std::string text;  // title or message
    AppBadge badge;
  };
  const Step steps[] = {
      {Event::start, "about:blank", "", {}},
      {Event::title, "about:blank", "(3) Connecting", {}},  // the offline page never counts
      {Event::message, "about:blank", "zelk:badge:4", {}},
      {Event::start, app, "", {}},
      {Event::title, app, "(3) Inbox", count_badge(3)},
      {Event::title, app + "#/inbox", "(12) Inbox", count_badge(12)},
      {Event::title, app, "Inbox", {}},
      {Event::message, guest, "zelk:badge:7", {}},  // an embedded page of another site
      {Event::message, "about:srcdoc", "zelk:badge:7", {}},
      {Event::message, app, "zelk:badge:bad", {}},
      {Event::message, app, "zelk:badge:5", count_badge(5)},
      {Event::title, app, "(2) Inbox", count_badge(5)},  // the page's own count holds
      {Event::message, app, "zelk:badge", flag_badge()},
      {Event::message, app, "zelk:badge:0", {}},
      {Event::title, app, "(2) Inbox", {}},  // cleared by the page, which keeps the say
      {Event::message, app, "zelk:badge:6", count_badge(6)},
      // A reload: the page that gave the count is gone; the title stays until the new one is
      // told, which an engine does only if it changed.
      {Event::start, app, "", count_badge(2)},
      {Event::message, app, "zelk:badge:8", count_badge(8)},
      {Event::start, signin, "", {}},  // another site: its own title or none
      {Event::title, signin, "(1) Sign in", count_badge(1)},
      {Event::message, app, "zelk:badge:9", count_badge(9)},  // an in-window frame of the app
      {Event::start, "about:blank", "", {}},                  // the offline page after the server went away
      {Event::title, "about:blank", "ZELK", {}},
  };
  BadgeRule rule;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.url + " " + step.text);
    AppBadge badge;
    switch (step.event) {
      case Event::start:
        badge = rule.document_started(step.url);
        break;
      case Event::title:
        badge = rule.title_changed(step.url, step.text);
        break;
      case Event::message:
        badge = rule.page_message(step.url, step.text);
        break;
    }
    EXPECT_EQ(badge, step.badge);
    EXPECT_EQ(rule.badge(), step.badge);
  }
}

}  // namespace
}  // namespace zelk
