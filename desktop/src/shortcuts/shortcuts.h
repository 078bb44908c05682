// The program's keys: what a key, a mouse button or a scroll with Ctrl held does before the page
// sees it, the zoom levels they step through, and the find bar's place among the matches. Pure
// rules; the main window's bridge (window/user_features.h) carries them out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "shell/webview.h"

namespace zelk {

enum class Shortcut {
  reload,                  // F5, Ctrl+R
  reload_bypassing_cache,  // Shift+F5, Ctrl+F5, Ctrl+Shift+R
  zoom_in,                 // Ctrl+plus (Ctrl+= too, the same key without Shift on many layouts)
  zoom_out,                // Ctrl+minus
  zoom_reset,              // Ctrl+0
  zoom_by_scroll,          // Ctrl+scroll: up zooms in, down zooms out
  find,                    // Ctrl+F
  back,                    // Alt+Left, the mouse's back button
  forward,                 // Alt+Right, the mouse's forward button
  toggle_fullscreen,       // F11
  close_window,            // Ctrl+W, Ctrl+Q (with or without Shift)
  print,                   // Ctrl+P
};

// The shortcut for an input, or nothing when the input is the page's.
[[nodiscard]] std::optional<Shortcut> shortcut_for(const UserInput& input);

// The zoom levels the keys step through, from MIN_ZOOM to MAX_ZOOM.
inline constexpr double ZOOM_LEVELS[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// The next level above (or below) `level`; a level at the end stays where it is.
[[nodiscard]] double zoom_step(double level, bool in);

// The window's zoom level, and the part of a scroll notch not spent yet (a touchpad scrolls in
// fractions of a notch).
class Zoom {
 public:
  explicit Zoom(double level) : level_(level) {}
  [[nodiscard]] double level() const { return level_; }
  // The new level after a zoom shortcut (scroll_steps counts for zoom_by_scroll only), or nothing
  // when the level stays the same.
  [[nodiscard]] std::optional<double> apply(Shortcut shortcut, double scroll_steps = 0);

 private:
  double level_;
  double unspent_ = 0;
};

// The zoom level as the window shows it when it changes: "110 %", "33 %".
[[nodiscard]] std::string zoom_text(double level);
// How long the level shows after a change.
inline constexpr std::chrono::milliseconds ZOOM_NOTICE_LIFETIME{2000};
inline constexpr const char* ZOOM_RESET_LABEL = "Reset";

// "3 of 8" for the third of eight matches; "No matches" when there is none (or no current one).
[[nodiscard]] std::string match_count_text(std::size_t current, std::size_t matches);

}  // namespace zelk
