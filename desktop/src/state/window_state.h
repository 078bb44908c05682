// Window state persistence: the remembered geometry of each window, the state file it is kept
// in between runs, and the facility that follows windows while they live, restores them and
// writes the file at exit.
//
// Promises: the file is read once (at initialization) and written once (at the exit event);
// a file that is missing, unreadable or malformed in any way counts as an empty table and is
// replaced at exit; a write never leaves a half-written file, because the new content goes to
// a temporary file in the same folder that is flushed and renamed over the old one. Moves and
// resizes that arrive while a restore is being applied are not recorded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "shell/error.h"
#include "shell/facility.h"
#include "shell/window.h"

namespace zelk {

// The remembered attributes, as bits.
enum class StateMask : std::uint32_t {
  size = 1,
  position = 2,
  maximized = 4,
  visible = 8,
  decorations = 16,
  fullscreen = 32,
};

[[nodiscard]] constexpr StateMask operator|(StateMask a, StateMask b) {
  return static_cast<StateMask>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// True when `mask` holds any bit of `bits`.
[[nodiscard]] constexpr bool has_any(StateMask mask, StateMask bits) {
  return (static_cast<std::uint32_t>(mask) & static_cast<std::uint32_t>(bits)) != 0;
}

// Every attribute except visibility: the main window's visibility is decided by its bootstrap.
inline constexpr StateMask ALL_BUT_VISIBLE =
    StateMask::size | StateMask::position | StateMask::maximized | StateMask::decorations | StateMask::fullscreen;
static_assert(static_cast<std::uint32_t>(ALL_BUT_VISIBLE) == 55);

inline constexpr std::string_view DEFAULT_STATE_FILE_NAME = ".window-state.json";

// How much of a window's top strip (its title bar) must lie on one monitor, in logical pixels,
// for a saved position to be used.
inline constexpr std::int64_t TITLE_AREA_WIDTH = 50;
inline constexpr std::int64_t TITLE_AREA_HEIGHT = 20;

// One window's remembered state, in the file's field order. Sizes and positions are physical
// pixels; prev_x/prev_y are the position before the latest recorded move, which is where a
// window that was maximized at the end goes back to; a move of a window that was maximized at
// the move before too leaves them as they are, so they keep the normal position however often
// a maximized window is moved, mapped or closed. Default-constructed, it is the empty snapshot:
// nothing recorded yet.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

[[nodiscard]] constexpr WindowSnapshot empty_snapshot() { return WindowSnapshot{}; }

// Window label to snapshot. Sorted, so the file lists windows in a stable order.
using StateTable = std::map<std::string, WindowSnapshot, std::less<>>;

// The state file as written: a JSON object of one object per window, two-space indentation,
// one member per line, ": " after names, "{}" when empty, no line break at the end.
[[nodiscard]] std::string serialize_state_file(const StateTable& table);

// Reads the state file strictly. The top level is an object; each member is either an object
// holding all ten fields in any order (other members ignored) or an array of exactly ten
// values in field order. A missing or repeated field, a repeated label, a number out of its
// field's range, a value of the wrong kind or anything but white space after the object rejects
// the whole file.
[[nodiscard]] Result<StateTable> parse_state_file(std::string_view text);

// Stores the window's current attributes named by `mask` into `snapshot`. Size and position
// are taken only from a window that is neither maximized nor minimized, a size only when both
// sides are non-zero; prev_x/prev_y are never changed. The first failing query ends it with its
// error; what was stored before stays stored. A position the platform cannot report at all
// (an "unsupported" error, as under Wayland) is left out rather than failing the rest.
[[nodiscard]] Result<> capture_window(const Window& window, StateMask mask, WindowSnapshot& snapshot);

// Applies `snapshot` to the window in the fixed order decorations, position, size, maximize,
// fullscreen, visibility; the first error stops it. The position (prev_x/prev_y for a maximized
// snapshot) is applied only when the window's title bar area, TITLE_AREA_WIDTH by
// TITLE_AREA_HEIGHT logical pixels at least, would lie on one connected monitor;
// a false `maximized` never un-maximizes. A platform that cannot place windows at all
// ("unsupported") skips the position and goes on.
[[nodiscard]] Result<> apply_snapshot(Window& window, StateMask mask, const WindowSnapshot& snapshot);

struct WindowStateSettings {
  StateMask mask = ALL_BUT_VISIBLE;
  // Windows that are followed but not restored when they are created (their owner restores them).
  std::vector<std::string> skip_list;
  // Windows that are left alone entirely.
  std::vector<std::string> deny_list;
  std::string file_name = std::string(DEFAULT_STATE_FILE_NAME);
};

class WindowStateFacility final : public Facility {
 public:
  explicit WindowStateFacility(WindowStateSettings settings);

  // Reads the state file from the application's config folder. Never fails: a missing,
  // unreadable or rejected file gives an empty table.
  [[nodiscard]] Result<FacilityStart> initialize(const AppHandle& app) override;
  // Restores the window unless it is skipped, enters an empty snapshot for it if it has none,
  // and follows its moves, resizes and close request. Denied windows are left alone.
  void on_window_created(const AppHandle& app, const std::shared_ptr<Window>& window) override;
  // Saves with the registered mask; failures are dropped.
  void on_exit(const AppHandle& app) override;

  // Applies the window's saved snapshot. With nothing saved (or only the empty snapshot) it
  // records the window's current attributes instead and changes nothing but, under VISIBLE,
  // shows and focuses it. Holds the restore guard throughout.
  [[nodiscard]] Result<> restore_window_state(Window& window, StateMask mask);

  // Captures every still-open window, then writes the whole table to the state file, creating
  // missing folders. A failed capture or write leaves the previous file as it was.
  [[nodiscard]] Result<> save_window_states(Application& app, StateMask mask);

  [[nodiscard]] const WindowStateSettings& settings() const { return settings_; }
  // A copy of the table, taken under its lock.
  [[nodiscard]] StateTable table() const;

 private:
  struct Shared;
  static void track(const std::shared_ptr<Shared>& shared, const std::string& label,
                    const std::weak_ptr<Window>& window, const WindowEvent& event);

  WindowStateSettings settings_;
  // Shared with the tracking listeners, which a window may keep after the facility is gone.
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelk
