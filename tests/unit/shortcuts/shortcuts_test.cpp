// The program's keys: every key of the table with the modifiers that make it and those that
// leave it to the page, the zoom steps, and the find bar's count.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shortcuts/shortcuts.h"

namespace zelk {
namespace {

using S = Shortcut;

// Letters may come in any order, since each is searched for on its own: "as" and "sa" give the
// same input. No letters means the bare key.
UserInput key(Key k, std::string_view modifiers = "") {
  return UserInput{.kind = UserInput::Kind::key,
                   .key = k,
                   .control = modifiers.find('c') != std::string_view::npos,
                   .shift = modifiers.find('s') != std::string_view::npos,
                   .alt = modifiers.find('a') != std::string_view::npos,
                   .scroll_steps = 0};
}

TEST(Shortcuts, TheKeyTable) {
  struct Case {
    Key key;
    std::string_view modifiers;  // c: Ctrl, s: Shift, a: Alt
    std::optional<S> shortcut;
  };
  // A row with std::nullopt matters as much as a positive one: it pins that the page still gets
  // the key. Alt cancels even a Ctrl combination, as in the "ca" rows, while the arrows need Alt
  // and nothing else.
  const Case cases[] = {
      {Key::f5, "", S::reload},
      {Key::f5, "s", S::reload_bypassing_cache},
      {Key::f5, "c", S::reload_bypassing_cache},
      {Key::f5, "cs", S::reload_bypassing_cache},
      {Key::f5, "a", std::nullopt},
      {Key::r, "c", S::reload},
      {Key::r, "cs", S::reload_bypassing_cache},
      {Key::r, "", std::nullopt},
      {Key::r, "s", std::nullopt},
      {Key::r, "ca", std::nullopt},
      {Key::plus, "c", S::zoom_in},
      {Key::plus, "cs", S::zoom_in},
      {Key::equal, "c", S::zoom_in},
      {Key::plus, "", std::nullopt},
      {Key::minus, "c", S::zoom_out},
      {Key::minus, "cs", S::zoom_out},
      {Key::minus, "", std::nullopt},
      {Key::zero, "c", S::zoom_reset},
      {Key::zero, "cs", std::nullopt},
      {Key::zero, "", std::nullopt},
      {Key::f, "c", S::find},
      {Key::f, "cs", std::nullopt},
      {Key::f, "", std::nullopt},
      {Key::left, "a", S::back},
      {Key::right, "a", S::forward},
      {Key::left, "", std::nullopt},
      {Key::left, "ca", std::nullopt},
      {Key::right, "as", std::nullopt},
      {Key::f11, "", S::toggle_fullscreen},
      {Key::f11, "c", std::nullopt},
      {Key::w, "c", S::close_window},
      {Key::w, "cs", S::close_window},
      {Key::q, "c", S::close_window},
      {Key::w, "", std::nullopt},
      {Key::q, "a", std::nullopt},
      {Key::q, "ca", std::nullopt},
      {Key::p, "c", S::print},
      {Key::p, "cs", std::nullopt},
      {Key::p, "ca", std::nullopt},
      {Key::p, "", std::nullopt},
      {Key::other, "c", std::nullopt},
      {Key::other, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace prints the key's enum number and its modifiers, the only way to tell which row
    // failed, as EXPECT_EQ lets the loop run on.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.key)) + " " + std::string(c.modifiers));
    EXPECT_EQ(shortcut_for(key(c.key, c.modifiers)), c.shortcut);
  }
}

TEST(Shortcuts, MouseButtonsAndScrolling) {
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::back_button}), S::back);
  // A held Ctrl does not take the side button from the program.
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::forward_button, .control = true}), S::forward);
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::scroll, .control = true, .scroll_steps = -1}),
            S::zoom_by_scroll);
  // Scrolling belongs to the page unless Ctrl is held alone; Shift or Alt beside it gives the
  // scroll back.
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::scroll, .scroll_steps = -1}), std::nullopt);
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::scroll, .control = true, .shift = true}), std::nullopt);
  EXPECT_EQ(shortcut_for(UserInput{.kind = UserInput::Kind::scroll, .control = true, .alt = true}), std::nullopt);
}

TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
  struct Case {
    double from;
    bool in;
    double to;
  };
  // A level between two steps moves to the neighbour on the asked side: 1.3 goes in to 1.5 and out
  // to 1.25. One beyond the range comes back to the nearest end, 0.1 to 0.25 and 9.0 to 5.0, and
  // an end stays where it is.
  const Case cases[] = {
      {1.0, true, 1.1},   {1.0, false, 0.9}, {1.1, false, 1.0}, {0.25, false, 0.25},
      {0.25, true, 0.33}, {5.0, true, 5.0},  {4.0, true, 5.0},  {1.3, true, 1.5},
      {1.3, false, 1.25}, {0.1, true, 0.25}, {9.0, false, 5.0}, {2.0, true, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.in ? " in" : " out"));
    EXPECT_DOUBLE_EQ(zoom_step(c.from, c.in), c.to);
  }
  // One object carries its level from call to call, so these lines depend on their order: 1.0,
  // 1.1, 1.25, 1.1, 1.0. The result is the new level, or std::nullopt when it did not change.
  Zoom zoom(1.0);
  EXPECT_EQ(zoom.apply(S::zoom_in), 1.1);
  EXPECT_EQ(zoom.apply(S::zoom_in), 1.25);
  EXPECT_EQ(zoom.apply(S::zoom_out), 1.1);
  EXPECT_EQ(zoom.apply(S::zoom_reset), 1.0);
  EXPECT_EQ(zoom.apply(S::zoom_reset), std::nullopt) << "no change, nothing to do";
  EXPECT_EQ(zoom.apply(S::reload), std::nullopt);
  // Here zoom_step would return 0.25 again, but apply reports that as no change.
  Zoom smallest(0.25);
  EXPECT_EQ(smallest.apply(S::zoom_out), std::nullopt);
}

TEST(Zoom, ScrollingSpendsWholeNotchesAndForgetsATurnTheOtherWay) {
  Zoom zoom(1.0);
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, -1.0), 1.1) << "up zooms in";
  // Half a notch is held back; the next half completes one notch and moves 1.1 to 1.25.
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, -0.5), std::nullopt);
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, -0.5), 1.25);
  // Two whole notches in one event take two steps, 1.25 to 1.5 to 1.75.
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, -2.0), 1.75);
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, -0.6), std::nullopt);
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, 0.6), std::nullopt) << "the unspent part upwards is gone";
  // The 0.6 held from the call before plus 0.4 makes one notch down, 1.75 to 1.5. Had the upward
  // 0.6 survived the turn, the sum would be only 0.4 and nothing would move.
  EXPECT_EQ(zoom.apply(S::zoom_by_scroll, 0.4), 1.5) << "down zooms out";
  EXPECT_DOUBLE_EQ(zoom.level(), 1.5);
}

TEST(Zoom, TheLevelAsItShows) {
  struct Case {
    double level;
    const char* text;
  };
  // Percentages round to the nearest whole number, halves upwards: 1.125 is 112.5 and shows as
  // 113, and 0.999 shows as 100. Cutting off the fraction would give 112 and 99.
  const Case cases[] = {{1.0, "100 %"}, {1.1, "110 %"}, {0.33, "33 %"},   {0.67, "67 %"},
                        {0.25, "25 %"}, {5.0, "500 %"}, {1.125, "113 %"}, {0.999, "100 %"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(zoom_text(c.level), c.text);
  }
}

// The first argument counts matches from 1, so 0 can stand for no current match even when the
// count is above zero.
TEST(FindBar, TellsTheCurrentMatchAndTheCount) {
  EXPECT_EQ(match_count_text(0, 0), "No matches");
  EXPECT_EQ(match_count_text(1, 1), "1 of 1");
  EXPECT_EQ(match_count_text(3, 8), "3 of 8");
  EXPECT_EQ(match_count_text(1000, 1000), "1000 of 1000");
  EXPECT_EQ(match_count_text(0, 3), "No matches") << "no current match";
  EXPECT_EQ(match_count_text(4, 3), "No matches") << "a place past the count";
}

}  // namespace
}  // namespace zelk
