// What a guest may open, load in the window or download: which requests act beyond their page,
// and the admission of a request by who asks, its gesture, the user's presses and the guests the
// page showed. The hosts are the build's own values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_values.h"
#include "site/guests.h"

namespace zelk {
namespace {

const std::string app = "https://" + std::string(build_values::app_host);
const std::string foreign = "https://foreign.example";

TEST(Guests, WhatActsBeyondThePage) {
  using enum OpeningKind;
  struct Case {
    OpeningKind kind;
    std::string url;
    bool acts;
  };
  const Case cases[] = {
      {new_window, foreign + "/", true},
      {new_window, "mailto:a@b.example", true},
      {new_window, app + "/app/", true},  // loaded in the window
      {new_window, "about:blank", false},
      {new_window, "blob:" + foreign + "/1", false},
      {new_window, "", false},
      {new_window, "file:///etc/passwd", false},
      {link_click, "mailto:a@b.example", true},
      {link_click, "tel:+1", true},
      {link_click, foreign + "/next", false},  // loads in its frame
      {link_click, app + "/app/", false},
      {link_click, "file:///etc/passwd", false},
      {top_navigation, foreign + "/", true},
      {top_navigation, "sms:+1", true},
      {top_navigation, "blob:" + foreign + "/1", true},  // a guest's own document over the page
      {top_navigation, "blob:" + app + "/1", false},
      {top_navigation, "BLOB:" + foreign + "/1", true},
      {top_navigation, "blob:null/1", true},
      {top_navigation, app + "/app/", false},
      {top_navigation, "about:blank", false},
      {top_navigation, "file:///etc/passwd", false},
      {download, app + "/app/export.csv", true},
      {download, "blob:" + foreign + "/1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(acts_beyond_the_page(c.kind, c.url), c.acts);
  }
}

// One page's story: what happens to it, in order, and each request's answer.
struct Step {
  enum class Event { none, page_changed, guest_shown, guest_activated, user_input };
  Event event = Event::none;
  OpeningAsk ask{};
  bool admitted = true;
};

void play(GuestOpenings openings, const std::vector<Step>& steps) {
  int number = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    switch (step.event) {
      case Step::Event::page_changed:
        openings.page_changed();
        continue;
      case Step::Event::guest_shown:
        openings.guest_shown();
        continue;
      case Step::Event::guest_activated:
        openings.guest_activated();
        continue;
      case Step::Event::user_input:
        openings.user_input();
        continue;
      case Step::Event::none:
        EXPECT_EQ(openings.admit(step.ask), step.admitted);
    }
  }
}

using enum Step::Event;
const std::string outside = foreign + "/out";
const std::string saved = app + "/f";
const OpeningAsk own{OpeningKind::new_window, outside, Asker::window_document, false};
const OpeningAsk unknown{OpeningKind::new_window, outside, Asker::unknown, false};
const OpeningAsk unknown_gesture{OpeningKind::new_window, outside, Asker::unknown, true};
const OpeningAsk guest{OpeningKind::new_window, outside, Asker::guest, false};
const OpeningAsk guest_gesture{OpeningKind::new_window, outside, Asker::guest, true};
const OpeningAsk top_unknown{OpeningKind::top_navigation, outside, Asker::unknown, false};
const OpeningAsk top_unknown_gesture{OpeningKind::top_navigation, outside, Asker::unknown, true};
const OpeningAsk download_unknown{OpeningKind::download, saved, Asker::unknown, false};
const OpeningAsk blank_unknown{OpeningKind::new_window, "about:blank", Asker::unknown, false};

TEST(Guests, ThePagesOwnDocumentsAskAsBefore) {
  play(GuestOpenings(GestureCount::by_user_input), {{.ask = unknown},
                                                    {.ask = unknown},
                                                    {.ask = top_unknown},
                                                    {.ask = download_unknown},
                                                    {.event = guest_activated},
                                                    {.ask = own},
                                                    {.ask = own}});
}

TEST(Guests, OnAPageWithAGuestAnUnknownAskerNeedsAGestureAndAPress) {
  play(GuestOpenings(GestureCount::by_user_input),
       {{.event = guest_shown},
        {.ask = unknown, .admitted = false},
        {.ask = download_unknown, .admitted = false},
        {.ask = unknown_gesture, .admitted = false},  // a gesture the user's input never gave
        {.ask = blank_unknown},                       // does nothing: needs nothing
        {.ask = top_unknown},                         // no guest the user interacted with can load the page
        {.event = user_input},
        {.ask = blank_unknown},  // spends nothing
        {.ask = unknown_gesture},
        {.ask = unknown_gesture, .admitted = false},  // one press, one request
        {.ask = own},
        {.event = user_input},
        {.event = user_input},
        {.ask = unknown_gesture},
        {.ask = unknown_gesture, .admitted = false},  // presses do not add up
        {.event = guest_activated},
        {.ask = top_unknown, .admitted = false},
        {.event = user_input},
        {.ask = top_unknown_gesture},
        {.event = page_changed},
        {.ask = unknown},
        {.ask = top_unknown}});
}

TEST(Guests, AKnownGuestNeedsAGestureEvenAlone) {
  play(GuestOpenings(GestureCount::by_user_input),
       {{.ask = guest, .admitted = false},
        {.ask = guest_gesture, .admitted = false},
        {.event = user_input},
        {.ask = guest, .admitted = false},  // a press is no gesture of the guest's
        {.ask = guest_gesture},
        {.ask = guest_gesture, .admitted = false}});
}

TEST(Guests, AnEngineThatCountsGesturesLetsEachOneThrough) {
  play(GuestOpenings(GestureCount::by_engine), {{.event = guest_shown},
                                                {.ask = guest_gesture},
                                                {.ask = guest_gesture},
                                                {.ask = guest, .admitted = false},
                                                {.ask = unknown, .admitted = false},
                                                {.ask = own}});
}

}  // namespace
}  // namespace zelk
