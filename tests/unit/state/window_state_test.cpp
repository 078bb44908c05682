/*
 * Checks how a window's place and state are recorded from events, captured on close, saved to a
 * JSON file and applied again in a later run. A ProgramRun plays one run of the program against
 * fake windows. Two runs on the same config folder share nothing but the state file, so a second
 * run shows what was really saved. The fixture tests go through the facility's hooks, while the
 * WindowCapture and WindowRestore tests mostly call capture_window and apply_snapshot directly on
 * a lone window. The fakes log their calls by name, so tests can compare the exact order of
 * queries and commands.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_application.h"
#include "fakes/fake_window.h"
#include "fakes/file_text.h"
#include "fakes/temp_dir.h"
#include "state/window_state.h"

namespace zelk {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::folder_names;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Everything that changes a window, as FakeWindow names it.
const std::set<std::string> COMMANDS = {
    "show",           "focus",    "unminimize",     "set_decorations", "set_outer_position",
    "set_inner_size", "maximize", "set_fullscreen",
};

// Filters the call log down to commands, keeping order and repeats. Queries such as is_maximized
// or monitors drop out, so an empty result means that the window was perhaps asked things but not
// changed.
std::vector<std::string> commands_of(const FakeWindow& window) {
  std::vector<std::string> commands;
  for (const auto& call : window.calls) {
    if (COMMANDS.contains(call)) {
      commands.push_back(call);
    }
  }
  return commands;
}

// Fills only the position that goes with this kind of event. Tests that also need the window's own
// answers to match set the fake's fields themselves.
WindowEvent moved(std::int32_t x, std::int32_t y) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::moved;
  event.position = {x, y};
  return event;
}

WindowEvent resized(std::uint32_t width, std::uint32_t height) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::resized;
  event.size = {width, height};
  return event;
}

WindowEvent of_kind(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

// Puts "main" on the skip list, so the creation hook does not restore it and a test decides when
// that happens through ProgramRun::restore. Windows with other labels are restored as soon as they
// are opened.
WindowStateSettings main_settings(StateMask mask = ALL_BUT_VISIBLE) {
  return {.mask = mask, .skip_list = {"main"}, .deny_list = {}, .file_name = std::string(DEFAULT_STATE_FILE_NAME)};
}

// What a FakeWindow of default geometry records at its first start.
const WindowSnapshot FIRST_START{1440, 900, 240, 90, 0, 0, false, true, true, false};

// One run of the program as far as window state goes: the facility is initialized from the
// config folder, windows are created and announced as the shell does, the main window is
// restored as its bootstrap does, and closing and exiting happen in the shell's order.
struct ProgramRun {
  std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
  WindowStateFacility* facility = nullptr;

  // The config folder must be set before initialize, which loads the state file from it. The raw
  // pointer is taken before ownership moves to the app's facility list, so it is valid only as
  // long as the app keeps that list. The start must report running even when config_dir holds an
  // error or the file is unusable; several tests rely on that check here.
  explicit ProgramRun(Result<std::filesystem::path> config_dir, WindowStateSettings settings = main_settings()) {
    app->config_dir = std::move(config_dir);
    auto owned = std::make_unique<WindowStateFacility>(std::move(settings));
    facility = owned.get();
    app->facility_list.push_back(std::move(owned));
    auto started = facility->initialize(app);
    EXPECT_TRUE(started.has_value() && *started == FacilityStart::running);
  }

  // type_identity_t keeps the configure argument out of template deduction. A lambda can then
  // convert to the std::function, and W comes from the explicit argument or the default
  // FakeWindow.
  template <class W = FakeWindow>
  std::shared_ptr<W> open(const std::string& label,
                          const std::type_identity_t<std::function<void(W&)>>& configure = {}) {
    auto window = std::make_shared<W>(label);
    // Configuring comes before the hook because the hook may already query, restore and record the
    // window; geometry set later would miss a first record.
    if (configure) {
      configure(*window);
    }
    // The window has to be in the app's map for a save to capture it while it is open.
    app->windows[label] = window;
    facility->on_window_created(app, window);
    return window;
  }

  // Looks the facility up through the app instead of using the stored pointer, so the lookup is
  // exercised too. The mask is fixed; a test with a narrower mask calls restore_window_state
  // itself.
  Result<> restore(Window& window) {
    return find_facility<WindowStateFacility>(*app)->restore_window_state(window, ALL_BUT_VISIBLE);
  }

  // The order matters: the close request captures the window while it can still be queried, and
  // the exit hook saves the table. By then the window is out of the app's map, so its saved entry
  // is the one left by the close request.
  void close_and_exit(FakeWindow& window) {
    window.emit(of_kind(WindowEvent::Kind::close_requested));
    window.emit(of_kind(WindowEvent::Kind::destroyed));
    app->windows.erase(window.label());
    facility->on_exit(app);
  }

  // Returns a copy, so a snapshot taken before an event stays as it was and can serve as the base
  // for the expected value.
  [[nodiscard]] WindowSnapshot entry(const std::string& label) const { return facility->table().at(label); }
};

// Each test gets a fresh fixture, and with it its own folder. Snapshots in the tests are written
// positionally as width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen;
// the two position pairs are easy to mix up.
class WindowStateTest : public ::testing::Test {
 protected:
  // Must stay the first member: config is built from its path and state_file from config, and
  // members are initialized in the order of declaration.
  TempDir temp;
  // Not created beforehand: the first save has to make it.
  std::filesystem::path config = temp.path() / "config" / "example.app";
  std::filesystem::path state_file = config / DEFAULT_STATE_FILE_NAME;

  // Goes through the real serializer, so tests that use it do not depend on the file's layout.
  // Tests of odd or broken input write their text by hand.
  void save_file(const StateTable& table) {
    std::filesystem::create_directories(config);
    write_text(state_file, serialize_state_file(table));
  }
  // A parse failure is recorded and an empty table returned, since a fatal gtest assertion cannot
  // be used in a function that returns a value.
  StateTable file_table() {
    auto parsed = parse_state_file(read_text(state_file));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(StateTable{});
  }
};

// Covers a start with no file. Opening leaves an empty entry as a placeholder, because main is on
// the skip list; the restore then reads the window into that entry instead of forcing zeros on the
// window.
TEST_F(WindowStateTest, FirstStartRecordsTheConfiguredGeometryWithoutChangingTheWindow) {
  ProgramRun run(config);
  auto window = run.open("main", [](FakeWindow& w) {
    w.size = {1280, 800};
    w.position = {320, 140};
  });
  EXPECT_EQ(run.facility->table(), (StateTable{{"main", empty_snapshot()}}));
  EXPECT_EQ(window->listener_count(), 1U);

  ASSERT_TRUE(run.restore(*window).has_value());
  EXPECT_TRUE(commands_of(*window).empty());
  // The previous position stays 0, 0: only a move event shifts the old position into it, not a
  // capture.
  const WindowSnapshot recorded{1280, 800, 320, 140, 0, 0, false, true, true, false};
  EXPECT_EQ(run.entry("main"), recorded);

  run.close_and_exit(*window);
  EXPECT_EQ(file_table(), (StateTable{{"main", recorded}}));
  // The state file must be the only name left, so a save may not leave a helper file beside it.
  EXPECT_EQ(folder_names(config), std::vector<std::string>{".window-state.json"});
}

// While a window is maximized, its normal position survives only in prev_x and prev_y. The move to
// 300, 200 stores 240, 90 as previous; the maximized move to 0, 0 then pushes 300, 200 into the
// previous position. The maximized resize to 1920 by 1050 is ignored, so 1000 by 700 stays.
TEST_F(WindowStateTest, MaximizedAtCloseReopensAtTheNormalRectangleThenMaximizes) {
  {
    ProgramRun run(config);
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    window->emit(moved(300, 200));
    window->emit(resized(1000, 700));
    // Set before the events are emitted, because the listener asks the window for its state when
    // an event arrives. With the flag still false, the resize to 1920 by 1050 would be recorded as
    // the normal size.
    window->maximized = true;
    window->position = {0, 0};
    window->size = {1920, 1050};
    window->emit(moved(0, 0));
    window->emit(resized(1920, 1050));
    run.close_and_exit(*window);
  }
  EXPECT_EQ(file_table().at("main"), (WindowSnapshot{1000, 700, 0, 0, 300, 200, true, true, true, false}));

  ProgramRun run(config);
  auto window = run.open("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  // The rectangle is applied before maximizing, so that un-maximizing later has the normal
  // rectangle to return to. set_fullscreen is called even to pass false, whereas maximize is
  // called only when it is wanted.
  EXPECT_EQ(commands_of(*window), (std::vector<std::string>{"set_decorations", "set_outer_position", "set_inner_size",
                                                            "maximize", "set_fullscreen"}));
  EXPECT_EQ(window->position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(window->size, (PhysicalSize{1000, 700}));
  EXPECT_TRUE(window->maximized);
  EXPECT_FALSE(window->fullscreen);
}

// The window manager reports what the map of a window restored maximized does in its own way:
// one settled move to the maximized position, the restored normal position first, or nothing.
TEST_F(WindowStateTest, ClosedMaximizedRunAfterRunKeepsTheNormalRectangle) {
  using MapReport = std::function<void(FakeWindow&)>;
  // Updates the fake's own position as well as emitting the event, so that the event and a later
  // query agree.
  const auto maximized_move = [](FakeWindow& w) {
    w.position = {0, 0};
    w.emit(moved(0, 0));
  };
  const struct {
    const char* name;
    MapReport map;
  } cases[] = {
      {"one move to the maximized position", maximized_move},
      {"the normal position, then the maximized one",
       [&](FakeWindow& w) {
         // Un-maximized for the first report only, so the restored normal position, 200, 100 here,
         // arrives as an ordinary move. The flag must be back before the move to 0, 0, or that
         // would count as a normal position.
         w.maximized = false;
         w.emit(moved(w.position.x, w.position.y));
         w.maximized = true;
         maximized_move(w);
       }},
      {"no move at all", [](FakeWindow&) {}},
      {"moved while maximized to a second monitor",
       [](FakeWindow& w) {
         w.position = {1920, 0};
         w.emit(moved(1920, 0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a first run without a file, so the rounds of one case cannot feed the
    // next.
    std::filesystem::remove_all(config);
    {
      ProgramRun run(config);
      auto window = run.open("main");
      ASSERT_TRUE(run.restore(*window).has_value());
      window->position = {200, 100};
      window->emit(moved(200, 100));
      window->emit(resized(1000, 650));
      window->size = {1000, 650};
      window->maximized = true;
      maximized_move(*window);
      run.close_and_exit(*window);
    }
    // Each round loads what the round before it saved, so a small drift would add up. The file
    // holds 0, 0 as position and 200, 100 as previous. If the first move after a restore simply
    // shifted the stored 0, 0 into the previous position, the normal place would be lost after one
    // round.
    for (int again = 0; again < 3; ++again) {
      SCOPED_TRACE(again);
      ProgramRun run(config);
      auto window = run.open("main");
      ASSERT_TRUE(run.restore(*window).has_value());
      EXPECT_EQ(window->position, (PhysicalPosition{200, 100}));
      EXPECT_EQ(window->size, (PhysicalSize{1000, 650}));
      // Fatal, because the reports that follow only make sense for a window that was restored
      // maximized.
      ASSERT_TRUE(window->maximized);
      c.map(*window);
      run.close_and_exit(*window);
      // Position x and y are left unchecked on purpose: they follow the maximized position and
      // differ between cases, 1920, 0 for the second monitor. Only the previous position and the
      // size must hold.
      const WindowSnapshot saved = file_table().at("main");
      EXPECT_EQ((PhysicalPosition{saved.prev_x, saved.prev_y}), (PhysicalPosition{200, 100}));
      EXPECT_EQ((PhysicalSize{saved.width, saved.height}), (PhysicalSize{1000, 650}));
      EXPECT_TRUE(saved.maximized);
    }
  }
}

// A minimized window reports a place and size that are useless for reopening. The move to 100, 50
// is recorded with 240, 90 as previous; after that neither the events nor the capture on close may
// touch position or size. Being minimized is not stored, so the next run opens a normal window.
TEST_F(WindowStateTest, MinimizedAtCloseKeepsTheEarlierGeometry) {
  {
    ProgramRun run(config);
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    window->emit(moved(100, 50));
    window->emit(resized(800, 600));
    window->position = {100, 50};
    window->size = {800, 600};
    // Has to precede the two events below, since the listener tells a minimized report from a real
    // move only by asking the window.
    window->minimized = true;
    window->position = {-32000, -32000};
    window->size = {160, 28};
    window->emit(moved(-32000, -32000));
    window->emit(resized(160, 28));
    run.close_and_exit(*window);
  }
  EXPECT_EQ(file_table().at("main"), (WindowSnapshot{800, 600, 100, 50, 240, 90, false, true, true, false}));

  ProgramRun run(config);
  auto window = run.open("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  EXPECT_EQ(window->position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(window->size, (PhysicalSize{800, 600}));
  EXPECT_FALSE(window->maximized);
}

// No event announces the change to fullscreen here, so the flag can reach the file only through
// the capture made on the close request.
TEST_F(WindowStateTest, ClosedInFullscreenOpensInFullscreen) {
  {
    ProgramRun run(config);
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    window->fullscreen = true;
    run.close_and_exit(*window);
  }
  ProgramRun run(config);
  auto window = run.open("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  EXPECT_TRUE(window->fullscreen);
  EXPECT_EQ(window->position, (PhysicalPosition{240, 90}));
}

// The snapshot is maximized, so the previous position 2400, 50 is the one tested, not 2500, 100.
// With one monitor ending at x 1920 it lies outside and the move is dropped; with a second one
// from 1920 to 3840 it fits. Size, maximized and fullscreen are applied either way.
TEST_F(WindowStateTest, RectangleOnADisconnectedMonitorKeepsTheCreatedPosition) {
  const WindowSnapshot saved{800, 600, 2500, 100, 2400, 50, true, true, true, true};
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {"second monitor gone", {{{0, 0}, {1920, 1080}}}, {240, 90}},
      {"second monitor still there", {{{0, 0}, {1920, 1080}}, {{1920, 0}, {1920, 1080}}}, {2400, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_file({{"main", saved}});
    ProgramRun run(config);
    auto window = run.open("main", [&](FakeWindow& w) { w.monitor_list = c.monitors; });
    ASSERT_TRUE(run.restore(*window).has_value());
    EXPECT_EQ(window->position, c.expected);
    EXPECT_EQ(window->size, (PhysicalSize{800, 600}));
    EXPECT_TRUE(window->maximized);
    EXPECT_TRUE(window->fullscreen);
  }
}

// An entry equal to the empty snapshot carries no geometry, so it must behave like no entry at
// all: applying it would ask for a window of 0 by 0. All four inputs therefore end in the same
// first-start record.
TEST_F(WindowStateTest, EmptySnapshotIsTreatedAsMissing) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
  };
  const std::vector<Case> cases = {
      {"no file", ""},
      {"empty table", "{}"},
      {"empty snapshot as object", serialize_state_file({{"main", empty_snapshot()}})},
      {"empty snapshot as array", R"({"main": [0, 0, 0, 0, 0, 0, false, true, true, false]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    if (!c.file.empty()) {
      std::filesystem::create_directories(config);
      write_text(state_file, c.file);
    }
    // The run is built after the file is written, because the table is loaded when the facility is
    // initialized.
    ProgramRun run(config);
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    EXPECT_TRUE(commands_of(*window).empty());
    EXPECT_EQ(run.entry("main"), FIRST_START);
  }
}

// A window that reports the effect of its commands at once, from inside the command, as some
// platforms do.
class EchoingWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Fullscreen is the last step under ALL_BUT_VISIBLE, so a close request sent from there arrives
  // after the size is applied but while the restore is still running.
  bool close_on_fullscreen = false;

  // The fake is updated before the event goes out, so a listener that queries the window sees the
  // new position. The event runs on the restoring thread, inside the restore, so a listener that
  // waited for the restore to finish would never return.
  Result<> set_outer_position(PhysicalPosition p) override {
    auto done = FakeWindow::set_outer_position(p);
    emit(moved(p.x, p.y));
    return done;
  }
  Result<> set_inner_size(PhysicalSize s) override {
    auto done = FakeWindow::set_inner_size(s);
    emit(resized(s.width, s.height));
    return done;
  }
  Result<> set_fullscreen(bool f) override {
    auto done = FakeWindow::set_fullscreen(f);
    if (close_on_fullscreen) {
      emit(of_kind(WindowEvent::Kind::close_requested));
    }
    return done;
  }
};

// The saved previous position 10, 20 is what exposes a mistake: recording the echoed move to 100,
// 50 would shift another value into it. Once the restore is over, a move to 110, 60 must count
// again and make 100, 50 the previous position.
TEST_F(WindowStateTest, MovesAndResizesDuringARestoreAreNotRecorded) {
  const WindowSnapshot saved{800, 600, 100, 50, 10, 20, false, true, true, false};
  save_file({{"main", saved}});
  ProgramRun run(config);
  auto window = run.open<EchoingWindow>("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  EXPECT_EQ(window->position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(run.entry("main"), saved);

  // The guard is free again afterwards.
  window->emit(moved(110, 60));
  window->emit(resized(820, 620));
  EXPECT_EQ(run.entry("main"), (WindowSnapshot{820, 620, 110, 60, 100, 50, false, true, true, false}));
}

// Moves and resizes are dropped during a restore, but a close request is not, since no later event
// would bring the final state. It too arrives on the thread that runs the restore, so the capture
// may not wait for that restore to end.
TEST_F(WindowStateTest, CloseRequestDuringARestoreIsCaptured) {
  // Off every monitor, so the window keeps its created position, which the capture then records.
  save_file({{"main", {800, 600, 5000, 5000, 0, 0, false, true, true, false}}});
  ProgramRun run(config);
  auto window = run.open<EchoingWindow>("main", [](EchoingWindow& w) { w.close_on_fullscreen = true; });
  ASSERT_TRUE(run.restore(*window).has_value());
  // Size 800 by 600 comes from the restore, 240, 90 from the window as created. Had the capture
  // been skipped, the entry would still say 5000, 5000.
  EXPECT_EQ(run.entry("main"), (WindowSnapshot{800, 600, 240, 90, 0, 0, false, true, true, false}));
}

// A window whose resize waits until the test lets it go, so a restore can be held half-way.
class BlockingWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Both latches work once only, so a window of this class can go through set_inner_size a single
  // time.
  std::latch entered{1};
  std::latch release{1};

  Result<> set_inner_size(PhysicalSize s) override {
    // Signals first and waits second; the other way round the test would wait for an entry that
    // never gets announced.
    entered.count_down();
    release.wait();
    return FakeWindow::set_inner_size(s);
  }
};

// Two rules are checked with a restore stopped half-way: events from another thread are dropped
// without waiting, and a second restore waits for its turn, even for a different window.
TEST_F(WindowStateTest, RestoreGuardHoldsOffOtherThreadsForTheWholeRestore) {
  const WindowSnapshot saved{800, 600, 100, 50, 10, 20, false, true, true, false};
  save_file({{"main", saved}});
  ProgramRun run(config);
  // The label has to be on the skip list. Any other label with a saved entry would be restored
  // inside open, on this thread, and wait there for a release that comes later.
  auto main = run.open<BlockingWindow>("main");
  // Not announced to the facility and not in the app's map; the restore alone creates its entry.
  FakeWindow other("other");

  std::thread first([&] { EXPECT_TRUE(run.restore(*main).has_value()); });
  // From here on the first thread is known to be inside the resize, with its restore unfinished.
  main->entered.wait();
  // These calls must return at once: the restore cannot go on until this same thread counts the
  // release latch down below. The odd values 1, 2 and 3, 4 would show up in the entry if they were
  // recorded.
  main->emit(moved(1, 2));
  main->emit(resized(3, 4));

  // Atomic because the second thread writes it while this one reads it.
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    EXPECT_TRUE(run.restore(other).has_value());
    second_done = true;
  });
  // Gives the second restore time to run through if nothing holds it back. A thread that starts
  // late leaves the flag false as well, so timing alone cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Not a fatal assertion: returning here would destroy threads that are still joinable, which
  // ends the program.
  EXPECT_FALSE(second_done);

  // Must come before both joins, because the first restore waits for it and the second waits for
  // the first.
  main->release.count_down();
  first.join();
  second.join();
  EXPECT_TRUE(second_done);
  EXPECT_EQ(run.entry("main"), saved);
  EXPECT_EQ(run.entry("other"), FIRST_START);
}

// One row per rule. A normal move stores the old position as previous, a minimized window's events
// are ignored, and a resize also needs the window not to be maximized. A state query that fails
// counts as "no", so the event is still recorded. Events for attributes outside the mask leave the
// entry alone.
TEST_F(WindowStateTest, TrackingListenerFollowsTheRules) {
  struct Case {
    const char* name;
    StateMask mask;
    std::function<void(FakeWindow&)> before;  // window state at the time of the event
    WindowEvent event;
    std::function<void(WindowSnapshot&)> change;  // expected change to the entry
  };
  const auto none = [](FakeWindow&) {};
  // Used where the event must be ignored. The destroyed and other rows move the fake to 1, 1
  // first, so a capture made by mistake would be visible.
  const auto unchanged = [](WindowSnapshot&) {};
  const std::vector<Case> cases = {
      {"move recorded with the previous position", ALL_BUT_VISIBLE, none, moved(5, -6),
       [](WindowSnapshot& s) { s.prev_x = 240, s.prev_y = 90, s.x = 5, s.y = -6; }},
      {"move of a maximized window recorded", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.maximized = true; }, moved(0, 0),
       [](WindowSnapshot& s) { s.prev_x = 240, s.prev_y = 90, s.x = 0, s.y = 0, s.maximized = true; }},
      {"move of a maximized window without maximized", StateMask::position, [](FakeWindow& w) { w.maximized = true; },
       moved(0, 0), [](WindowSnapshot& s) { s.prev_x = 240, s.prev_y = 90, s.x = 0, s.y = 0; }},
      {"move of a minimized window ignored", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.minimized = true; },
       moved(-32000, -32000), unchanged},
      {"move recorded when the minimized query fails", ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.failing.insert("is_minimized"); }, moved(7, 8),
       [](WindowSnapshot& s) { s.prev_x = 240, s.prev_y = 90, s.x = 7, s.y = 8; }},
      {"move ignored without POSITION", StateMask::size, none, moved(7, 8), unchanged},
      {"resize recorded", ALL_BUT_VISIBLE, none, resized(640, 480),
       [](WindowSnapshot& s) { s.width = 640, s.height = 480; }},
      {"resize of a maximized window ignored", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.maximized = true; },
       resized(1920, 1050), unchanged},
      {"resize of a minimized window ignored", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.minimized = true; },
       resized(160, 28), unchanged},
      {"resize recorded when both queries fail", ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.failing = {"is_minimized", "is_maximized"}; }, resized(641, 481),
       [](WindowSnapshot& s) { s.width = 641, s.height = 481; }},
      {"resize ignored without SIZE", StateMask::position, none, resized(640, 480), unchanged},
      {"close request captures the window", ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.position = {33, 44}, w.size = {1000, 500}, w.decorated = false; },
       of_kind(WindowEvent::Kind::close_requested),
       [](WindowSnapshot& s) { s.x = 33, s.y = 44, s.width = 1000, s.height = 500, s.decorated = false; }},
      {"destroyed changes nothing", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.position = {1, 1}; },
       of_kind(WindowEvent::Kind::destroyed), unchanged},
      {"other events change nothing", ALL_BUT_VISIBLE, [](FakeWindow& w) { w.position = {1, 1}; },
       of_kind(WindowEvent::Kind::other), unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(config, main_settings(c.mask));
    auto window = run.open("main");
    // Called directly because ProgramRun::restore uses a fixed mask. The first record then holds
    // only what the row's mask names, which is the base that the expected change is applied to.
    ASSERT_TRUE(run.facility->restore_window_state(*window, c.mask).has_value());
    WindowSnapshot expected = run.entry("main");
    // Runs after the restore, so the entry is first recorded from a normal window and only the
    // event sees the altered state. Expected was copied before this, so it holds the entry from
    // before the event.
    c.before(*window);
    window->emit(c.event);
    c.change(expected);
    EXPECT_EQ(run.entry("main"), expected);
  }
}

// The start values differ from the fake's defaults, so a field that was overwritten or left alone
// can be told apart. The previous position 50, 60 must survive every row. Size and position need a
// window that is neither maximized nor minimized, so asking for either brings in both queries,
// even when the mask does not store them.
TEST(WindowCapture, StoresWhatTheMaskNamesFromANormalWindowOnly) {
  const WindowSnapshot start{10, 20, 30, 40, 50, 60, true, true, true, false};
  const StateMask all = ALL_BUT_VISIBLE | StateMask::visible;
  struct Case {
    const char* name;
    StateMask mask;
    std::function<void(FakeWindow&)> setup;
    WindowSnapshot expected;
    std::vector<std::string> queries;
    // Rows that leave it out expect success. On failure the snapshot is not rolled back: fields
    // read before the failing query keep their new values. In the is_fullscreen row maximized has
    // already become false, while decorated stays true because its query is never reached. In the
    // zero-size row nothing fails; the size is dropped as a whole, 700 included, and the position
    // is still stored.
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"every attribute",
       all,
       [](FakeWindow& w) { w.decorated = false, w.fullscreen = true; },
       {1440, 900, 240, 90, 50, 60, false, false, false, true},
       {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible", "inner_size", "outer_position"}},
      {"maximized keeps size and position",
       ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.maximized = true; },
       {10, 20, 30, 40, 50, 60, true, true, true, false},
       {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated"}},
      {"minimized keeps size and position",
       ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.minimized = true; },
       {10, 20, 30, 40, 50, 60, false, true, true, false},
       {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated"}},
      {"zero size is not stored",
       ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.size = {0, 700}; },
       {10, 20, 240, 90, 50, 60, false, true, true, false},
       {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "inner_size", "outer_position"}},
      {"position alone, of a maximized window",
       StateMask::position,
       [](FakeWindow& w) { w.maximized = true; },
       start,
       {"is_maximized", "is_minimized"}},
      {"decorations alone ask nothing else",
       StateMask::decorations,
       [](FakeWindow& w) { w.decorated = false; },
       {10, 20, 30, 40, 50, 60, true, true, false, false},
       {"is_decorated"}},
      {"maximized alone does not ask minimized",
       StateMask::maximized,
       [](FakeWindow&) {},
       {10, 20, 30, 40, 50, 60, false, true, true, false},
       {"is_maximized"}},
      {"first failing query stops, earlier fields kept",
       all,
       [](FakeWindow& w) { w.failing.insert("is_fullscreen"), w.decorated = false; },
       {10, 20, 30, 40, 50, 60, false, true, true, false},
       {"is_maximized", "is_minimized", "is_fullscreen"},
       true},
      {"failing position keeps the stored size",
       ALL_BUT_VISIBLE,
       [](FakeWindow& w) { w.failing.insert("outer_position"); },
       {1440, 900, 30, 40, 50, 60, false, true, true, false},
       {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "inner_size", "outer_position"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window("main");
    c.setup(window);
    WindowSnapshot snapshot = start;
    auto captured = capture_window(window, c.mask, snapshot);
    EXPECT_EQ(captured.has_value(), !c.fails);
    EXPECT_EQ(snapshot, c.expected);
    // Compares the whole log, not just commands, so a needless query or a changed order fails too.
    EXPECT_EQ(window.calls, c.queries);
  }
}

TEST(WindowRestore, AppliesInOrderAndStopsAtTheFirstError) {
  // Chosen so that no step is skipped: maximized and visible are true, and the previous position
  // 10, 20 lies on the fake's monitor. Decorations are false and still need their call.
  const WindowSnapshot saved{800, 600, 100, 50, 10, 20, true, true, false, true};
  const std::vector<std::string> order = {"set_decorations",
                                          "monitors",
                                          "set_outer_position",
                                          "set_inner_size",
                                          "maximize",
                                          "set_fullscreen",
                                          "show",
                                          "focus"};
  // Runs one step past the last index; that extra round has nothing failing and expects the full
  // sequence.
  for (std::size_t failing = 0; failing <= order.size(); ++failing) {
    const bool fails = failing < order.size();
    SCOPED_TRACE(fails ? "failing " + order[failing] : std::string("nothing failing"));
    FakeWindow window("main");
    if (fails) {
      window.failing.insert(order[failing]);
    }
    auto applied = apply_snapshot(window, ALL_BUT_VISIBLE | StateMask::visible, saved);
    EXPECT_EQ(applied.has_value(), !fails);
    // The failing call is logged as well, hence the extra one. With set_inner_size failing, index
    // 3, four calls are expected and maximize is not among them.
    const std::size_t reached = fails ? failing + 1 : order.size();
    EXPECT_EQ(window.calls, std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(reached)));
  }

  // The facility passes the first error on unchanged.
  TempDir temp;
  std::filesystem::create_directories(temp.path());
  write_text(temp.path() / DEFAULT_STATE_FILE_NAME, serialize_state_file({{"main", saved}}));
  auto app = std::make_shared<FakeApplication>();
  app->config_dir = temp.path();
  WindowStateFacility facility(main_settings());
  ASSERT_TRUE(facility.initialize(app).has_value());
  // Never announced through the creation hook; the restore finds its entry in the table loaded
  // from the file.
  FakeWindow window("main");
  window.failing.insert("set_inner_size");
  auto restored = facility.restore_window_state(window, ALL_BUT_VISIBLE);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message, "set_inner_size failed");
  // Maximizing comes after the resize, so a false flag shows that the steps after the error were
  // not run.
  EXPECT_FALSE(window.maximized);
}

// A platform that cannot tell or set window positions at all (Wayland): the position is left out
// and the rest is still captured, restored and saved.
TEST_F(WindowStateTest, WithoutPositionsTheRestIsStillCapturedRestoredAndSaved) {
  FakeWindow window("main");
  // Names in unsupported and names in failing give different errors: the first kind is tolerated
  // for positions, the second stops the work. The last part of the test puts the same command into
  // failing to show the difference.
  window.unsupported = {"outer_position", "set_outer_position"};
  window.size = {1000, 700};
  // Size 1 by 2 must be replaced by the window's 1000 by 700, while 30, 40 must stay, since a
  // position that cannot be read may not overwrite the stored one.
  WindowSnapshot captured{1, 2, 30, 40, 50, 60, false, true, true, false};
  ASSERT_TRUE(capture_window(window, ALL_BUT_VISIBLE, captured).has_value());
  EXPECT_EQ(captured, (WindowSnapshot{1000, 700, 30, 40, 50, 60, false, true, true, false}));

  const WindowSnapshot saved{800, 600, 100, 50, 10, 20, true, true, true, true};
  ASSERT_TRUE(apply_snapshot(window, ALL_BUT_VISIBLE, saved).has_value());
  EXPECT_EQ(window.size, (PhysicalSize{800, 600}));
  EXPECT_TRUE(window.maximized);
  EXPECT_TRUE(window.fullscreen);

  // A first start there records what it can and writes the file at exit.
  {
    ProgramRun run(config);
    auto opened = run.open("main", [](FakeWindow& w) {
      w.unsupported = {"outer_position", "set_outer_position"};
      w.size = {1280, 800};
    });
    ASSERT_TRUE(run.restore(*opened).has_value());
    // The position stays at the 0, 0 of the empty snapshot because there was nothing to read; the
    // size is real, and the entry is saved like any other.
    const WindowSnapshot recorded{1280, 800, 0, 0, 0, 0, false, true, true, false};
    EXPECT_EQ(run.entry("main"), recorded);
    run.close_and_exit(*opened);
    EXPECT_EQ(file_table(), (StateTable{{"main", recorded}}));
  }

  // Any other failure of the same step still stops the restore.
  FakeWindow broken("main");
  broken.failing = {"set_outer_position"};
  EXPECT_FALSE(apply_snapshot(broken, ALL_BUT_VISIBLE, saved).has_value());
  EXPECT_FALSE(broken.maximized);
}

// A false maximized or visible flag means "do nothing", not "undo", so a restore cannot hide a
// window or take it out of maximized. Decorations and fullscreen are passed on with either value.
// In the size-only row the other flags are true, to show that the mask wins over the snapshot.
TEST(WindowRestore, OmitsWhatTheSnapshotDoesNotAskFor) {
  struct Case {
    const char* name;
    StateMask mask;
    WindowSnapshot saved;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"not maximized never un-maximizes, invisible is not hidden",
       ALL_BUT_VISIBLE | StateMask::visible,
       {800, 600, 100, 50, 0, 0, false, false, true, false},
       {"set_decorations", "set_outer_position", "set_inner_size", "set_fullscreen"}},
      {"visible is shown then focused",
       StateMask::visible,
       {800, 600, 100, 50, 0, 0, false, true, true, false},
       {"show", "focus"}},
      {"size alone", StateMask::size, {800, 600, 100, 50, 0, 0, true, true, true, true}, {"set_inner_size"}},
      {"visibility outside the mask is left alone",
       ALL_BUT_VISIBLE,
       {800, 600, 100, 50, 0, 0, false, true, true, false},
       {"set_decorations", "set_outer_position", "set_inner_size", "set_fullscreen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window("main");
    ASSERT_TRUE(apply_snapshot(window, c.mask, c.saved).has_value());
    EXPECT_EQ(commands_of(window), c.commands);
  }
}

// A saved position is used only if enough of the window's top strip can be reached: at least 50
// logical pixels wide and 20 high on a single monitor, with the top not above it. On a 1920 by
// 1080 monitor x 1870 leaves 50 pixels and passes, 1871 leaves 49 and fails; y 1060 leaves 20 and
// passes, 1061 fails.
TEST(WindowRestore, MovesOnlyWhenItsTitleBarAreaLiesOnAMonitor) {
  const MonitorArea primary{{0, 0}, {1920, 1080}};
  // Its top lies at -200, so a negative y such as -150 is valid there and must not be rejected as
  // off screen.
  const MonitorArea right{{1920, -200}, {1280, 1024}};
  // The third value is the scale. At scale 2 the 50 logical pixels are 100 physical ones: x 3740
  // leaves 100 of 3840 and passes, while 3790 leaves only 50 and fails.
  const MonitorArea scaled{{0, 0}, {3840, 2160}, 2};
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    WindowSnapshot saved;
    // Empty when the window must stay where it was created.
    std::optional<PhysicalPosition> moved_to;
  };
  // Takes the position first and the size second, the reverse of the snapshot's order. Maximized
  // is false, so x and y decide and the previous position plays no part.
  const auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return WindowSnapshot{w, h, x, y, 0, 0, false, true, true, false};
  };
  // The rows with 2'000'000'000 add up to 4'294'967'396, which is 100 once wrapped to 32 bits and
  // would look like an edge on the monitor, so edges need a wider type. In the row across both
  // monitors, 30 pixels lie on each side; the parts are not added up, and neither reaches 50.
  const std::vector<Case> cases = {
      {"inside", {primary}, at(100, 100, 800, 600), PhysicalPosition{100, 100}},
      {"50 pixels of the top on, at the right edge", {primary}, at(1870, 100, 800, 600), PhysicalPosition{1870, 100}},
      {"49 pixels of the top on, at the right edge", {primary}, at(1871, 100, 800, 600), std::nullopt},
      {"50 pixels of the top on, at the left edge", {primary}, at(-750, 100, 800, 600), PhysicalPosition{-750, 100}},
      {"49 pixels of the top on, at the left edge", {primary}, at(-751, 100, 800, 600), std::nullopt},
      {"title bar just above the bottom edge", {primary}, at(100, 1060, 800, 600), PhysicalPosition{100, 1060}},
      {"title bar across the bottom edge", {primary}, at(100, 1061, 800, 600), std::nullopt},
      {"top one pixel above the monitor", {primary}, at(100, -1, 800, 600), std::nullopt},
      {"only a bottom corner on", {primary}, at(1800, -500, 800, 600), std::nullopt},
      {"only the bottom-right corner on", {primary}, at(-700, -500, 800, 600), std::nullopt},
      {"covers the monitor, top above it", {primary}, at(-100, -100, 2200, 1400), std::nullopt},
      {"covers the monitor, top on it", {primary}, at(-100, 0, 2200, 1400), PhysicalPosition{-100, 0}},
      {"right edge past 32 bits", {primary}, at(2'000'000'000, 100, 2'294'967'396U, 600), std::nullopt},
      {"bottom edge past 32 bits", {primary}, at(100, 2'000'000'000, 800, 2'294'967'396U), std::nullopt},
      {"right edge is outside", {primary}, at(1920, 0, 100, 100), std::nullopt},
      {"bottom edge is outside", {primary}, at(0, 1080, 100, 100), std::nullopt},
      {"no size saved, at the right edge", {primary}, at(1900, 100, 0, 0), std::nullopt},
      {"on the second monitor", {primary, right}, at(2000, -150, 800, 600), PhysicalPosition{2000, -150}},
      {"second monitor gone", {primary}, at(2000, -150, 800, 600), std::nullopt},
      {"across both monitors, too little on either", {primary, right}, at(1890, 100, 60, 600), std::nullopt},
      {"50 logical pixels on a monitor of scale 2", {scaled}, at(3740, 100, 800, 600), PhysicalPosition{3740, 100}},
      {"50 physical pixels on a monitor of scale 2", {scaled}, at(3790, 100, 800, 600), std::nullopt},
      {"no monitors", {}, at(100, 100, 800, 600), std::nullopt},
      {"maximized goes to the previous position",
       {primary},
       {800, 600, 0, 0, 300, 200, true, true, true, false},
       PhysicalPosition{300, 200}},
      {"maximized with the previous position off screen",
       {primary},
       {800, 600, 0, 0, 5000, 5000, true, true, true, false},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window("main");
    window.monitor_list = c.monitors;
    // An unreachable position is not an error: the call succeeds in every row and merely leaves
    // out the move. With the position as the only attribute in the mask, the log holds nothing but
    // the monitor query and perhaps that move.
    ASSERT_TRUE(apply_snapshot(window, StateMask::position, c.saved).has_value());
    if (c.moved_to) {
      EXPECT_EQ(window.calls, (std::vector<std::string>{"monitors", "set_outer_position"}));
      EXPECT_EQ(window.position, *c.moved_to);
    } else {
      EXPECT_EQ(window.calls, std::vector<std::string>{"monitors"});
    }
  }
}

// The two lists differ in strength. A skipped window is not restored on creation but is still
// followed, while a denied one is not even queried and its saved entry stays as loaded. A window
// on neither list is restored at once, or recorded if it has no entry, as "fresh" shows.
TEST_F(WindowStateTest, WindowCreatedHookHonoursTheSkipAndDenyLists) {
  const WindowSnapshot saved{800, 600, 100, 50, 0, 0, false, true, true, false};
  save_file({{"main", saved}, {"tool", saved}, {"hidden", saved}});
  WindowStateSettings settings = main_settings();
  settings.deny_list = {"hidden"};
  ProgramRun run(config, settings);

  auto tool = run.open("tool");
  EXPECT_EQ(tool->position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(tool->listener_count(), 1U);

  auto main = run.open("main");
  EXPECT_TRUE(commands_of(*main).empty());
  EXPECT_EQ(main->listener_count(), 1U);

  auto hidden = run.open("hidden");
  // Checks the complete log rather than commands_of, because a denied window may not be asked
  // anything either.
  EXPECT_TRUE(hidden->calls.empty());
  EXPECT_EQ(run.entry("hidden"), saved);

  auto fresh = run.open("fresh");
  EXPECT_TRUE(commands_of(*fresh).empty());
  EXPECT_EQ(run.entry("fresh"), FIRST_START);

  // Denied windows are not followed; the others are.
  hidden->emit(moved(1, 1));
  tool->emit(moved(2, 2));
  EXPECT_EQ(run.entry("hidden"), saved);
  EXPECT_EQ(run.entry("tool").x, 2);
}

// A file is accepted or rejected as a whole. In the last row the entry for main is complete, yet
// the bad "x" beside it empties the table, so main is treated as a first start and nothing is
// applied to it.
TEST_F(WindowStateTest, UnusableFileAtStartGivesAnEmptyTableAndIsReplacedAtExit) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"missing folder", [] {}},
      {"missing file", [&] { std::filesystem::create_directories(config); }},
      {"not JSON",
       [&] {
         std::filesystem::create_directories(config);
         write_text(state_file, "{\"main\": {\"width\": 8");
       }},
      {"entry missing a field",
       [&] {
         std::filesystem::create_directories(config);
         // Nine values instead of ten: the last one, fullscreen, is left out, and no default is
         // filled in for it.
         write_text(state_file, R"({"main": [800, 600, 100, 50, 0, 0, false, true, true]})");
       }},
      {"valid entry beside a rejected one",
       [&] {
         std::filesystem::create_directories(config);
         write_text(state_file, R"({"main": [800, 600, 100, 50, 0, 0, false, true, true, false], "x": 1})");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    c.prepare();
    ProgramRun run(config);
    EXPECT_TRUE(run.facility->table().empty());
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    EXPECT_TRUE(commands_of(*window).empty());
    run.close_and_exit(*window);
    // The new file holds main alone; nothing of the rejected text is carried over.
    EXPECT_EQ(file_table(), (StateTable{{"main", FIRST_START}}));
    EXPECT_EQ(folder_names(config), std::vector<std::string>{".window-state.json"});
  }
}

// A file that cannot be read is an empty table, without a word (a first run has none); a save at
// exit that fails is reported.
TEST_F(WindowStateTest, UnreadableFileOrFolderGivesAnEmptyTableAndAFailedSaveIsReported) {
  // A folder where the file should be: it cannot be read, nor replaced at exit.
  std::filesystem::create_directories(state_file);
  {
    ProgramRun run(config);
    EXPECT_TRUE(run.facility->table().empty());
    // Checked before anything is saved, so a report here could only come from loading.
    EXPECT_TRUE(run.app->reports().empty());
    auto window = run.open("main");
    ASSERT_TRUE(run.restore(*window).has_value());
    run.close_and_exit(*window);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(run.app->reports().size(), 1u);
    EXPECT_TRUE(run.app->reports()[0].starts_with("zelk-desktop: cannot save the window's place: "))
        << run.app->reports()[0];
    // The same failure reaches a direct caller as an error value, while the exit hook turns it
    // into a report.
    EXPECT_FALSE(run.facility->save_window_states(*run.app, ALL_BUT_VISIBLE).has_value());
  }
  EXPECT_TRUE(std::filesystem::is_directory(state_file));
  // A failed replacement must clean up after itself: the folder standing in the file's place is
  // all that may remain.
  EXPECT_EQ(folder_names(config), std::vector<std::string>{".window-state.json"});

  // No config folder at all.
  ProgramRun run(fail(ErrorCode::not_found, "no config folder"));
  // With no folder to load from, the facility still starts and works in memory; the error comes up
  // only when a save needs the path.
  EXPECT_TRUE(run.facility->table().empty());
  auto window = run.open("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  run.close_and_exit(*window);
  EXPECT_EQ(run.app->reports(),
            std::vector<std::string>{"zelk-desktop: cannot save the window's place: no config folder"});
  EXPECT_FALSE(run.facility->save_window_states(*run.app, ALL_BUT_VISIBLE).has_value());
}

// Three kinds of entry meet in one save: "gone" has no window in this run and is carried over from
// the file, "main" was closed and keeps its record from the close request, and "tool" is still
// open and is captured at exit.
TEST_F(WindowStateTest, SaveCapturesOpenWindowsAndKeepsTheRest) {
  const WindowSnapshot gone{640, 480, -300, 20, 1, 2, false, true, false, false};
  save_file({{"gone", gone}});
  ProgramRun run(config);
  auto main = run.open("main");
  ASSERT_TRUE(run.restore(*main).has_value());
  auto tool = run.open("tool");
  // Moved without any event reaching the facility: only the capture at exit sees it.
  tool->position = {700, 800};
  run.close_and_exit(*main);

  // Only x and y change; the previous position stays 0, 0 because no move event was involved.
  WindowSnapshot tool_saved = FIRST_START;
  tool_saved.x = 700;
  tool_saved.y = 800;
  EXPECT_EQ(file_table(), (StateTable{{"gone", gone}, {"main", FIRST_START}, {"tool", tool_saved}}));
}

// If any open window cannot be captured, nothing is written, so the last good file survives
// instead of being replaced by a half-updated table.
TEST_F(WindowStateTest, FailedCaptureOrFolderLeavesThePreviousFile) {
  save_file({{"main", {800, 600, 100, 50, 0, 0, false, true, true, false}}});
  const std::string before = read_text(state_file);
  {
    ProgramRun run(config);
    auto tool = run.open("tool");
    // Set only after the window is open, so that the failure meets the save and not the first
    // record.
    tool->failing.insert("is_decorated");
    auto saved = run.facility->save_window_states(*run.app, ALL_BUT_VISIBLE);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "is_decorated failed");
    // The exit hook runs into the same capture error and reports it, with a fixed text in front of
    // the error's own message.
    run.facility->on_exit(run.app);
    EXPECT_EQ(run.app->reports(),
              std::vector<std::string>{"zelk-desktop: cannot save the window's place: is_decorated failed"});
  }
  EXPECT_EQ(read_text(state_file), before);
  EXPECT_EQ(folder_names(config), std::vector<std::string>{".window-state.json"});

  // A file where the config folder should be: the folder cannot be made.
  const auto blocked = temp.path() / "blocked";
  write_text(blocked, "not a folder");
  // The parent of the wanted folder is a plain file, so creating the folder fails with an io
  // error. Start, restore and close still go through, and the file in the way keeps its content.
  ProgramRun run(blocked / "example.app");
  auto window = run.open("main");
  ASSERT_TRUE(run.restore(*window).has_value());
  run.close_and_exit(*window);
  auto saved = run.facility->save_window_states(*run.app, ALL_BUT_VISIBLE);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, ErrorCode::io);
  EXPECT_EQ(read_text(blocked), "not a folder");
}

}  // namespace
}  // namespace zelk
