/*
 * Maps keys, mouse buttons and scrolling to shortcuts, works out the zoom level that follows from
 * one, and words the zoom and match texts. The mapping keeps no state and looks only at the
 * input's kind, key and modifiers. Zoom::apply takes the resulting shortcut together with the
 * scroll amount, moves through ZOOM_LEVELS by way of zoom_step, and remembers the level and any
 * partial notch for the next call.
 */
#include "shortcuts/shortcuts.h"

#include <cmath>

namespace zelk {

std::optional<Shortcut> shortcut_for(const UserInput& input) {
  using Kind = UserInput::Kind;
  switch (input.kind) {
    case Kind::back_button:
      return Shortcut::back;
    case Kind::forward_button:
      return Shortcut::forward;
    case Kind::scroll:
      // Only the modifiers decide here. The amount scrolled isn't looked at, so it has to reach
      // Zoom::apply separately.
      if (input.control && !input.shift && !input.alt) {
        return Shortcut::zoom_by_scroll;
      }
      return std::nullopt;
    case Kind::key:
      break;
  }
  const bool plain = !input.control && !input.shift && !input.alt;
  const bool control = input.control && !input.alt;  // Shift as the key needs it
  const bool control_only = control && !input.shift;
  switch (input.key) {
    case Key::f5:
      if (plain) {
        return Shortcut::reload;
      }
      // Plain F5 has already returned, so Control, Shift or both are held here.
      if (!input.alt) {
        return Shortcut::reload_bypassing_cache;
      }
      return std::nullopt;
    case Key::r:
      if (control) {
        return input.shift ? Shortcut::reload_bypassing_cache : Shortcut::reload;
      }
      return std::nullopt;
    case Key::plus:
    case Key::equal:
      return control ? std::optional(Shortcut::zoom_in) : std::nullopt;
    case Key::minus:
      return control ? std::optional(Shortcut::zoom_out) : std::nullopt;
    case Key::zero:
      return control_only ? std::optional(Shortcut::zoom_reset) : std::nullopt;
    case Key::f:
      return control_only ? std::optional(Shortcut::find) : std::nullopt;
    case Key::left:
      return input.alt && !input.control && !input.shift ? std::optional(Shortcut::back) : std::nullopt;
    case Key::right:
      return input.alt && !input.control && !input.shift ? std::optional(Shortcut::forward) : std::nullopt;
    case Key::f11:
      return plain ? std::optional(Shortcut::toggle_fullscreen) : std::nullopt;
    case Key::w:
    case Key::q:
      return control ? std::optional(Shortcut::close_window) : std::nullopt;
    case Key::p:
      return control_only ? std::optional(Shortcut::print) : std::nullopt;
    case Key::other:
      return std::nullopt;
  }
  return std::nullopt;
}

// Relies on ZOOM_LEVELS being in ascending order, as the first match in either direction is taken
// as the nearest step. At or past the last step the level comes back unchanged.
double zoom_step(double level, bool in) {
  // A level between two steps (from the file) goes to the next step in that direction.
  constexpr double EPSILON = 1e-9;
  if (in) {
    for (double step : ZOOM_LEVELS) {
      // The margin keeps a level that is a rounding error below a step from moving to that same
      // step, which would look like a key press without effect.
      if (step > level + EPSILON) {
        return step;
      }
    }
    return level;
  }
  for (auto step = std::rbegin(ZOOM_LEVELS); step != std::rend(ZOOM_LEVELS); ++step) {
    if (*step < level - EPSILON) {
      return *step;
    }
  }
  return level;
}

// Returns the new level, or nothing when the shortcut isn't a zoom one or the level stays as it
// was.
std::optional<double> Zoom::apply(Shortcut shortcut, double scroll_steps) {
  double next = level_;
  switch (shortcut) {
    case Shortcut::zoom_in:
      next = zoom_step(level_, true);
      break;
    case Shortcut::zoom_out:
      next = zoom_step(level_, false);
      break;
    case Shortcut::zoom_reset:
      next = 1.0;
      break;
    case Shortcut::zoom_by_scroll:
      // A turn the other way forgets what was left of the last one.
      if ((unspent_ > 0 && scroll_steps < 0) || (unspent_ < 0 && scroll_steps > 0)) {
        unspent_ = 0;
      }
      // Fractions add up across calls until they make a whole notch. From 0, a scroll of -2.5
      // zooms in two steps and leaves -0.5; another -0.5 then gives the third.
      unspent_ += scroll_steps;
      while (unspent_ <= -1) {
        next = zoom_step(next, true);
        unspent_ += 1;
      }
      while (unspent_ >= 1) {
        next = zoom_step(next, false);
        unspent_ -= 1;
      }
      break;
    default:
      return std::nullopt;
  }
  // Exact comparison works because zoom_step hands back the very same value at the end of the
  // range. Notches turned there are still used up.
  if (next == level_) {
    return std::nullopt;
  }
  level_ = next;
  return next;
}

// Rounds because the product can fall just short of a whole number: 0.29 * 100 is slightly under
// 29 and would be cut to 28.
std::string zoom_text(double level) { return std::to_string(static_cast<long>(std::lround(level * 100))) + " %"; }

std::string match_count_text(std::size_t current, std::size_t matches) {
  // Also covers a position beyond the count, such as 3 of 2, and a count of zero.
  if (current == 0 || current > matches) {
    return "No matches";
  }
  return std::to_string(current) + " of " + std::to_string(matches);
}

}  // namespace zelk
