// The window-state facility. The table and the restore guard live in a block shared with the
// tracking listeners, because a window keeps its listeners and may outlive the facility. Window
// commands are issued without the table lock held: a platform may report the resulting move or
// resize synchronously, from inside the command, to a listener that takes that lock.
#include "state/window_state.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "shell/services.h"

namespace zelk {
namespace {

// A lock held for the whole of a restore. Unlike std::mutex, try_lock from the thread that holds
// it is defined (it answers false), which is exactly the case of a move that a window reports
// from inside one of the restore's commands.
class RestoreGuard {
 public:
  void lock() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
    held_ = true;
  }
  [[nodiscard]] bool try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) {
      return false;
    }
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

Result<> store_answer(Result<bool> answer, bool& field) {
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  field = *answer;
  return {};
}

// A failed query counts as "no".
bool answers_yes(const Result<bool>& answer) { return answer.has_value() && *answer; }

// Whether the top strip of a window at (x, y) of the given width, where its title bar is, lies on
// the monitor for at least TITLE_AREA_WIDTH by TITLE_AREA_HEIGHT logical pixels: enough for the
// user to see the window and drag it. In 64 bits, as the saved numbers may be anything.
bool title_area_on(const MonitorArea& monitor, std::int64_t x, std::int64_t y, std::int64_t width) {
  const std::int64_t scale = std::max<std::uint32_t>(1, monitor.scale);
  const std::int64_t need_width = TITLE_AREA_WIDTH * scale;
  const std::int64_t need_height = TITLE_AREA_HEIGHT * scale;
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  const std::int64_t right = left + monitor.size.width;
  const std::int64_t bottom = top + monitor.size.height;
  const std::int64_t overlap = std::min(x + std::max(width, need_width), right) - std::max(x, left);
  return overlap >= need_width && y >= top && y + need_height <= bottom;
}

// Where the platform cannot tell or set a window's position at all (Wayland), position is left
// out, and everything else is still captured and restored; that is no failure of this window.
bool unsupported(const Error& error) { return error.code == ErrorCode::unsupported; }

// The fullscreen, decorations and visibility that `mask` names.
Result<> capture_flags(const Window& window, StateMask mask, WindowSnapshot& snapshot) {
  if (has_any(mask, StateMask::fullscreen)) {
    if (auto stored = store_answer(window.is_fullscreen(), snapshot.fullscreen); !stored) {
      return stored;
    }
  }
  if (has_any(mask, StateMask::decorations)) {
    if (auto stored = store_answer(window.is_decorated(), snapshot.decorated); !stored) {
      return stored;
    }
  }
  if (has_any(mask, StateMask::visible)) {
    if (auto stored = store_answer(window.is_visible(), snapshot.visible); !stored) {
      return stored;
    }
  }
  return {};
}

// The size (when both sides are non-zero) and the position that `mask` names, as they are now.
Result<> capture_geometry(const Window& window, StateMask mask, WindowSnapshot& snapshot) {
  if (has_any(mask, StateMask::size)) {
    auto size = window.inner_size();
    if (!size) {
      return std::unexpected(std::move(size.error()));
    }
    if (size->width != 0 && size->height != 0) {
      snapshot.width = size->width;
      snapshot.height = size->height;
    }
  }
  if (has_any(mask, StateMask::position)) {
    auto position = window.outer_position();
    if (position) {
      snapshot.x = position->x;
      snapshot.y = position->y;
    } else if (!unsupported(position.error())) {
      return std::unexpected(std::move(position.error()));
    }
  }
  return {};
}

}  // namespace

struct WindowStateFacility::Shared {
  StateMask mask;
  RestoreGuard restore_guard;
  std::mutex table_mutex;
  StateTable table;
};

Result<> capture_window(const Window& window, StateMask mask, WindowSnapshot& snapshot) {
  bool maximized = false;
  bool minimized = false;
  if (has_any(mask, StateMask::size | StateMask::position | StateMask::maximized)) {
    auto answer = window.is_maximized();
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    maximized = *answer;
  }
  if (has_any(mask, StateMask::size | StateMask::position)) {
    auto answer = window.is_minimized();
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    minimized = *answer;
  }
  if (has_any(mask, StateMask::maximized)) {
    snapshot.maximized = maximized;
  }
  if (auto flags = capture_flags(window, mask, snapshot); !flags) {
    return flags;
  }
  // A maximized or minimized window's geometry is not the one to come back to.
  if (maximized || minimized) {
    return {};
  }
  return capture_geometry(window, mask, snapshot);
}

Result<> apply_snapshot(Window& window, StateMask mask, const WindowSnapshot& snapshot) {
  if (has_any(mask, StateMask::decorations)) {
    if (auto done = window.set_decorations(snapshot.decorated); !done) {
      return done;
    }
  }
  if (has_any(mask, StateMask::position)) {
    // A maximized window goes back to where it was before maximizing moved it.
    const std::int32_t px = snapshot.maximized ? snapshot.prev_x : snapshot.x;
    const std::int32_t py = snapshot.maximized ? snapshot.prev_y : snapshot.y;
    auto monitors = window.monitors();
    if (!monitors) {
      return std::unexpected(std::move(monitors.error()));
    }
    const bool visible_somewhere = std::any_of(monitors->begin(), monitors->end(), [&](const MonitorArea& m) {
      return title_area_on(m, px, py, snapshot.width);
    });
    if (visible_somewhere) {
      if (auto done = window.set_outer_position({px, py}); !done && !unsupported(done.error())) {
        return done;
      }
    }
  }
  if (has_any(mask, StateMask::size)) {
    if (auto done = window.set_inner_size({snapshot.width, snapshot.height}); !done) {
      return done;
    }
  }
  if (has_any(mask, StateMask::maximized) && snapshot.maximized) {
    if (auto done = window.maximize(); !done) {
      return done;
    }
  }
  if (has_any(mask, StateMask::fullscreen)) {
    if (auto done = window.set_fullscreen(snapshot.fullscreen); !done) {
      return done;
    }
  }
  if (has_any(mask, StateMask::visible) && snapshot.visible) {
    if (auto done = window.show(); !done) {
      return done;
    }
    if (auto done = window.focus(); !done) {
      return done;
    }
  }
  return {};
}

WindowStateFacility::WindowStateFacility(WindowStateSettings settings)
    : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {
  shared_->mask = settings_.mask;
}

Result<FacilityStart> WindowStateFacility::initialize(const AppHandle& app) {
  StateTable loaded;
  if (auto dir = app->app_config_dir()) {
    if (auto text = app->services().files->read_whole_file(*dir / settings_.file_name)) {
      if (auto parsed = parse_state_file(*text)) {
        loaded = std::move(*parsed);
      }
    }
  }
  std::lock_guard lock(shared_->table_mutex);
  shared_->table = std::move(loaded);
  return FacilityStart::running;
}

void WindowStateFacility::on_window_created(const AppHandle& app, const std::shared_ptr<Window>& window) {
  const std::string label = window->label();
  if (contains(settings_.deny_list, label)) {
    return;
  }
  if (!contains(settings_.skip_list, label)) {
    report_failure(*app, "cannot restore a window's place", restore_window_state(*window, settings_.mask));
  }
  {
    std::lock_guard lock(shared_->table_mutex);
    shared_->table.try_emplace(label, empty_snapshot());
  }
  // The window owns its listeners, so the listener holds it only weakly.
  report_failure(*app, "cannot follow a window's place",
                 window->subscribe([shared = shared_, label, weak = std::weak_ptr<Window>(window)](
                                       const WindowEvent& event) { track(shared, label, weak, event); }));
}

void WindowStateFacility::track(const std::shared_ptr<Shared>& shared, const std::string& label,
                                const std::weak_ptr<Window>& weak, const WindowEvent& event) {
  const auto window = weak.lock();
  if (!window) {
    return;
  }
  const auto guard_free = [&] {
    if (!shared->restore_guard.try_lock()) {
      return false;
    }
    shared->restore_guard.unlock();
    return true;
  };
  switch (event.kind) {
    case WindowEvent::Kind::moved: {
      if (!has_any(shared->mask, StateMask::position) || !guard_free() || answers_yes(window->is_minimized())) {
        return;
      }
      // prev_x/prev_y must keep the normal position for as long as the window stays maximized:
      // the map of a window restored maximized, the window manager's own maximize and a move of
      // the maximized window all arrive as moves, and none of them is a normal position.
      const bool now_maximized = answers_yes(window->is_maximized());
      std::lock_guard lock(shared->table_mutex);
      if (auto entry = shared->table.find(label); entry != shared->table.end()) {
        WindowSnapshot& snapshot = entry->second;
        if (!(now_maximized && snapshot.maximized)) {
          snapshot.prev_x = snapshot.x;
          snapshot.prev_y = snapshot.y;
        }
        snapshot.x = event.position.x;
        snapshot.y = event.position.y;
        if (has_any(shared->mask, StateMask::maximized)) {
          snapshot.maximized = now_maximized;
        }
      }
      return;
    }
    case WindowEvent::Kind::resized: {
      if (!has_any(shared->mask, StateMask::size) || !guard_free() || answers_yes(window->is_minimized()) ||
          answers_yes(window->is_maximized())) {
        return;
      }
      std::lock_guard lock(shared->table_mutex);
      if (auto entry = shared->table.find(label); entry != shared->table.end()) {
        entry->second.width = event.size.width;
        entry->second.height = event.size.height;
      }
      return;
    }
    case WindowEvent::Kind::close_requested: {
      std::lock_guard lock(shared->table_mutex);
      if (auto entry = shared->table.find(label); entry != shared->table.end()) {
        (void)capture_window(*window, shared->mask, entry->second);  // failed, the earlier place stays
      }
      return;
    }
    case WindowEvent::Kind::destroyed:
    case WindowEvent::Kind::other:
      return;
  }
}

Result<> WindowStateFacility::restore_window_state(Window& window, StateMask mask) {
  std::lock_guard guard(shared_->restore_guard);
  const std::string& label = window.label();
  WindowSnapshot saved;
  {
    std::lock_guard lock(shared_->table_mutex);
    if (auto entry = shared_->table.find(label); entry != shared_->table.end()) {
      saved = entry->second;
    }
  }
  if (saved != empty_snapshot()) {
    return apply_snapshot(window, mask, saved);
  }

  // Nothing saved yet: remember the window as it was created. Its geometry counts even when it
  // was created maximized: that is the rectangle it was given, and no other is known.
  WindowSnapshot current = empty_snapshot();
  if (auto geometry = capture_geometry(window, mask, current); !geometry) {
    return geometry;
  }
  if (has_any(mask, StateMask::maximized)) {
    if (auto stored = store_answer(window.is_maximized(), current.maximized); !stored) {
      return stored;
    }
  }
  if (auto flags = capture_flags(window, mask, current); !flags) {
    return flags;
  }
  {
    std::lock_guard lock(shared_->table_mutex);
    shared_->table.insert_or_assign(label, current);
  }
  if (has_any(mask, StateMask::visible)) {
    if (auto done = window.show(); !done) {
      return done;
    }
    return window.focus();
  }
  return {};
}

Result<> WindowStateFacility::save_window_states(Application& app, StateMask mask) {
  auto dir = app.app_config_dir();
  if (!dir) {
    return std::unexpected(std::move(dir.error()));
  }
  std::string content;
  {
    std::lock_guard lock(shared_->table_mutex);
    for (auto& [label, snapshot] : shared_->table) {
      if (auto window = app.get_window(label)) {
        if (auto captured = capture_window(*window, mask, snapshot); !captured) {
          return captured;
        }
      }
    }
    content = serialize_state_file(shared_->table);
  }
  return replace_file_creating_folder(*app.services().files, *dir / settings_.file_name, content);
}

void WindowStateFacility::on_exit(const AppHandle& app) {
  if (auto saved = save_window_states(*app, settings_.mask); !saved) {
    app->report("cannot save the window's place", saved.error());
  }
}

StateTable WindowStateFacility::table() const {
  std::lock_guard lock(shared_->table_mutex);
  return shared_->table;
}

}  // namespace zelk
