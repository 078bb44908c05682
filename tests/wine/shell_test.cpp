// The Windows shell for real: its event loop, the main-thread dispatch, the exit path, and the
// window adapter's geometry on Wine's windowing (the null driver when there is no display).
// Every scenario runs on a thread of its own, which is then its UI thread with a message queue
// of its own, so that no window or quit message of one scenario reaches the next.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "shell/facility.h"
#include "shell/shell.h"

namespace zelk {
namespace {

// Runs real shells and windows on short-lived threads and checks what they report. A scenario
// creates a shell, builds an application from a context with a fresh identifier, then either
// enters run, where windows are made in the ready callback and the loop ends with the last one, or
// works on a window directly without a loop. Build comes before run and before the first window.
// Results are gathered in a shared journal, an event recorder or plain locals captured by
// reference, which holds because the thread is joined before the helper returns.
void on_own_thread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// The process id separates parallel test processes and the counter separates shells within one,
// giving ids such as example.zelk.wine.shell.exit.1234.5. The window class is named after the
// identifier, so a shared id would make scenarios share a class name.
std::string unique_id(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("example.zelk.wine.shell.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter++);
}

// Sizes here are logical pixels. The window starts hidden, so tests that need it on screen call
// show themselves, and the 320 by 240 minimum is what the geometry test runs into. The accented
// letter in the title shows whether text beyond ASCII reaches Windows intact.
WindowEntry entry(std::string label, double width = 640, double height = 480) {
  WindowEntry e;
  e.label = std::move(label);
  e.options.title = "ZELK test \u00e9";
  e.options.width = width;
  e.options.height = height;
  e.options.min_width = 320;
  e.options.min_height = 240;
  e.options.center = true;
  e.options.visible = false;
  return e;
}

ApplicationContext context_for(std::string id) {
  ApplicationContext context;
  context.config.identifier = std::move(id);
  context.config.product_name = "ZELK";
  return context;
}

HWND hwnd_of(const std::shared_ptr<Window>& window) { return win32::native_window(*window); }

// What a test facility saw, in order, shared by all facilities of one scenario.
struct Journal {
  // Guards add alone: the tests read lines without the lock, after build or run has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Writes a line for each call the shell makes to it, so one comparison of the journal checks both
// which calls came and in what order. It shares ownership of the journal because its last line is
// written by the destructor.
class RecordingFacility final : public Facility {
 public:
  RecordingFacility(std::string name, std::shared_ptr<Journal> journal, bool fails = false)
      : name_(std::move(name)), journal_(std::move(journal)), fails_(fails) {}
  ~RecordingFacility() override { journal_->add("release " + name_); }
  Result<FacilityStart> initialize(const AppHandle&) override {
    journal_->add("initialize " + name_);
    if (fails_) {
      return fail("facility " + name_ + " failed");
    }
    return FacilityStart::running;
  }
  void on_window_created(const AppHandle&, const std::shared_ptr<Window>& window) override {
    journal_->add("window " + window->label() + " for " + name_);
  }
  void on_exit(const AppHandle&) override { journal_->add("exit " + name_); }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
  bool fails_;
};

// ---- The event loop and the dispatch ----------------------------------------------------------

TEST(Win32Dispatch, RunsAtOnceOnTheUiThreadAndInOrderFromAnotherThread) {
  on_own_thread([] {
    auto shell = create_shell();
    auto app = shell->build(context_for(unique_id("dispatch")));
    ASSERT_TRUE(app) << app.error().message;

    bool ran = false;
    // No loop is running yet, so the flag can be set by the next line only if the call itself ran
    // the task.
    ASSERT_TRUE((*app)->dispatch([&] { ran = true; }));
    EXPECT_TRUE(ran) << "a task dispatched on the UI thread runs before dispatch returns";

    const DWORD ui_thread = GetCurrentThreadId();
    constexpr int COUNT = 200;
    // Needs no lock: tasks run on the UI thread, and the test reads it there after the loop has
    // ended. A task on a wrong thread is counted apart in the atomic.
    std::vector<int> order;
    std::atomic<int> off_thread{0};
    // Declared out here because the ready callback returns while the thread may still be
    // dispatching; it is joined after run.
    std::thread worker;
    const int code = shell->run([&](const AppHandle& running) {
      auto window = running->create_window(entry("main"));
      ASSERT_TRUE(window) << window.error().message;
      HWND hwnd = hwnd_of(*window);
      worker = std::thread([&order, &off_thread, ui_thread, hwnd, running] {
        for (int i = 0; i < COUNT; ++i) {
          // The index is captured by value, so the list ends as 0 to 199 in order only if tasks
          // run in the order they were queued.
          EXPECT_TRUE(running->dispatch([&order, &off_thread, ui_thread, i] {
            if (GetCurrentThreadId() != ui_thread) {
              ++off_thread;
            }
            order.push_back(i);
          }));
        }
        // The last task ends the loop by closing the only window.
        EXPECT_TRUE(running->dispatch([hwnd] { SendMessageW(hwnd, WM_CLOSE, 0, 0); }));
      });
    });
    // The close task lets run return while the worker may still be inside its last dispatch, so
    // wait for it before its captures go out of scope.
    worker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(off_thread.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
      EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
  });
}

TEST(Win32Dispatch, RefusedOnceTheLoopHasEndedAndTheTaskIsDroppedUnrun) {
  on_own_thread([] {
    auto shell = create_shell();
    auto built = shell->build(context_for(unique_id("refused")));
    ASSERT_TRUE(built) << built.error().message;
    AppHandle app = *built;
    const int code = shell->run([](const AppHandle& running) {
      auto window = running->create_window(entry("main"));
      ASSERT_TRUE(window);
      // Posted, not sent, so the close waits until the callback has returned and the loop takes
      // messages.
      PostMessageW(hwnd_of(*window), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(code, 0);

    struct Case {
      const char* name;
      bool from_ui_thread;
    };
    for (const Case& c : {Case{"from another thread", false}, Case{"from the UI thread", true}}) {
      SCOPED_TRACE(c.name);
      auto payload = std::make_shared<int>(7);
      bool ran = false;
      Result<> outcome;
      // The outer lambda holds references and the task alone copies the payload, so the count is 2
      // while the task exists and back to 1 once it has been destroyed.
      auto hand_over = [&] { outcome = app->dispatch([payload, &ran] { ran = *payload == 7; }); };
      if (c.from_ui_thread) {
        hand_over();
      } else {
        std::thread(hand_over).join();
      }
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, ErrorCode::refused);
      EXPECT_FALSE(ran);
      EXPECT_EQ(payload.use_count(), 1) << "the refused task is destroyed with what it carries";
    }
  });
}

TEST(Win32Dispatch, TasksQueuedBeforeTheLastWindowClosesStillRun) {
  on_own_thread([] {
    auto shell = create_shell();
    auto app = shell->build(context_for(unique_id("drain")));
    ASSERT_TRUE(app);
    bool late_ran = false;
    const int code = shell->run([&](const AppHandle& running) {
      auto window = running->create_window(entry("main"));
      ASSERT_TRUE(window);
      HWND hwnd = hwnd_of(*window);
      // From a worker, while the UI thread is busy here: the task waits in the queue.
      std::thread([&] { EXPECT_TRUE(running->dispatch([&] { late_ran = true; })); }).join();
      // The worker has been joined, so its task is already queued. Sending runs the close handler
      // inside this call, which ends the last window ahead of the task; the flag must still be
      // false on the next line and true after run, so run has to empty the queue before it
      // returns.
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      EXPECT_FALSE(late_ran);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(late_ran);
  });
}

// ---- Facilities and the exit path ---------------------------------------------------------------

TEST(Win32Shell, LoopEndsWhenTheLastWindowClosesThenExitEventsThenReleaseInReverseOrder) {
  on_own_thread([] {
    auto journal = std::make_shared<Journal>();
    {
      auto shell = create_shell();
      // Registration order sets the order of initialize, window and exit calls; release goes the
      // other way.
      shell->register_facility(std::make_unique<RecordingFacility>("A", journal));
      shell->register_facility(std::make_unique<RecordingFacility>("B", journal));
      auto app = shell->build(context_for(unique_id("exit")));
      ASSERT_TRUE(app) << app.error().message;
      EXPECT_EQ((*app)->get_window("one"), nullptr) << "no window exists before the loop is ready";
      const int code = shell->run([&](const AppHandle& running) {
        journal->add("ready");
        auto one = running->create_window(entry("one"));
        auto two = running->create_window(entry("two"));
        ASSERT_TRUE(one && two);
        // A sent message is handled before the call returns, so the lookup on the next line
        // already sees the result.
        SendMessageW(hwnd_of(*one), WM_CLOSE, 0, 0);
        journal->add(running->get_window("one") == nullptr ? "one gone" : "one still listed");
        // Still running: the close of the second window is handled by the loop.
        PostMessageW(hwnd_of(*two), WM_CLOSE, 0, 0);
      });
      journal->add("run returned " + std::to_string(code));
    }
    // Both release lines stand before the line with the return code, so run itself destroys the
    // facilities, after the exit calls to both.
    EXPECT_EQ(journal->lines,
              (std::vector<std::string>{"initialize A", "initialize B", "ready", "window one for A", "window one for B",
                                        "window two for A", "window two for B", "one gone", "exit A", "exit B",
                                        "release B", "release A", "run returned 0"}));
  });
}

TEST(Win32Shell, FirstFailingFacilityStopsTheBuild) {
  on_own_thread([] {
    auto journal = std::make_shared<Journal>();
    auto shell = create_shell();
    shell->register_facility(std::make_unique<RecordingFacility>("A", journal));
    shell->register_facility(std::make_unique<RecordingFacility>("B", journal, /*fails=*/true));
    shell->register_facility(std::make_unique<RecordingFacility>("C", journal));
    auto app = shell->build(context_for(unique_id("failing")));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "facility B failed");
    // C was not reached, and A has no exit or release line from the failed build. The shell is
    // still alive here, so release lines from its destruction come after this comparison.
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"initialize A", "initialize B"}));
  });
}

TEST(Win32Shell, PathServiceNamesTheKnownFoldersJoinedWithTheIdentifier) {
  on_own_thread([] {
    const std::string id = unique_id("paths");
    auto shell = create_shell();
    auto app = shell->build(context_for(id));
    ASSERT_TRUE(app);
    struct Case {
      const char* name;
      Result<std::filesystem::path> dir;
      const wchar_t* variable;
    };
    for (const Case& c : {Case{"config", (*app)->app_config_dir(), L"APPDATA"},
                          Case{"local data", (*app)->app_local_data_dir(), L"LOCALAPPDATA"}}) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(c.dir) << c.dir.error().message;
      wchar_t base[MAX_PATH] = {};
      ASSERT_GT(GetEnvironmentVariableW(c.variable, base, MAX_PATH), 0u);
      EXPECT_EQ(c.dir->wstring(), (std::filesystem::path(base) / win32::widen(id)).wstring());
    }
  });
}

TEST(Win32Shell, SecondWindowWithTheSameLabelIsRefused) {
  on_own_thread([] {
    auto shell = create_shell();
    auto app = shell->build(context_for(unique_id("label")));
    ASSERT_TRUE(app);
    auto first = (*app)->create_window(entry("main"));
    ASSERT_TRUE(first);
    auto second = (*app)->create_window(entry("main"));
    EXPECT_FALSE(second);
    EXPECT_EQ((*app)->get_window("main"), *first);
  });
}

// ---- The window adapter ---------------------------------------------------------------------------

struct Recorder {
  std::vector<WindowEvent> events;
  Window::Listener listener() {
    return [this](const WindowEvent& event) { events.push_back(event); };
  }
  // Turns events to text so that one comparison checks kind, values, count and order; a position
  // of 37, 41 becomes moved 37,41. Events of kind other are listed too, so an unexpected one also
  // breaks a comparison.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      switch (e.kind) {
        case WindowEvent::Kind::moved:
          out.push_back("moved " + std::to_string(e.position.x) + "," + std::to_string(e.position.y));
          break;
        case WindowEvent::Kind::resized:
          out.push_back("resized " + std::to_string(e.size.width) + "x" + std::to_string(e.size.height));
          break;
        case WindowEvent::Kind::close_requested:
          out.push_back("close requested");
          break;
        case WindowEvent::Kind::destroyed:
          out.push_back("destroyed");
          break;
        case WindowEvent::Kind::other:
          out.push_back("other");
          break;
      }
    }
    return out;
  }
};

// One shell with one window, the scenario's body given both.
void with_window(const WindowEntry& e, const std::function<void(Application&, const std::shared_ptr<Window>&)>& body) {
  // The body runs without the loop, so what it checks must happen inside the calls it makes. When
  // it returns, window, application handle and shell go in that order, on the thread that made
  // them.
  on_own_thread([&] {
    auto shell = create_shell();
    auto app = shell->build(context_for(unique_id("window")));
    ASSERT_TRUE(app) << app.error().message;
    auto window = (*app)->create_window(e);
    ASSERT_TRUE(window) << window.error().message;
    body(**app, *window);
  });
}

RECT frame_of(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  return rect;
}

TEST(Win32Window, CreatedHiddenCentredAtTheEntrysSizeWithItsTitleAndClass) {
  with_window(entry("main", 640, 480), [](Application& app, const std::shared_ptr<Window>& window) {
    HWND hwnd = hwnd_of(window);
    ASSERT_NE(hwnd, nullptr);
    const UINT dpi = GetDpiForWindow(hwnd);
    // Comparing with a whole Result checks in one step that the query succeeded and what it gave.
    EXPECT_EQ(window->is_visible(), Result<bool>(false));
    // The entry's size is logical and is scaled by the window's dpi: at 144 a width of 640 becomes
    // 640 * 144 / 96 = 960 pixels.
    EXPECT_EQ(window->inner_size(), Result<PhysicalSize>(PhysicalSize{640u * dpi / 96, 480u * dpi / 96}));
    EXPECT_EQ(window->is_decorated(), Result<bool>(true));
    EXPECT_EQ(window->is_maximized(), Result<bool>(false));
    EXPECT_EQ(window->is_fullscreen(), Result<bool>(false));

    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info));
    const RECT frame = frame_of(hwnd);
    // Halves are kept and one pixel is allowed, since an odd remainder cannot be split evenly: a
    // frame 507 wide in a work area of 1024 starts at 258, and its centre is 511.5 against 512.
    EXPECT_NEAR((frame.left + frame.right) / 2.0, (info.rcWork.left + info.rcWork.right) / 2.0, 1.0);
    EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (info.rcWork.top + info.rcWork.bottom) / 2.0, 1.0);
    EXPECT_EQ(window->outer_position(), Result<PhysicalPosition>(PhysicalPosition{frame.left, frame.top}));

    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_EQ(std::wstring(title), L"ZELK test \u00e9");
    wchar_t class_name[256] = {};
    GetClassNameW(hwnd, class_name, 256);
    EXPECT_EQ(win32::narrow(class_name), app.context().config.identifier);

    ASSERT_TRUE(window->show());
    EXPECT_EQ(window->is_visible(), Result<bool>(true));
  });
}

TEST(Win32Window, GeometryCommandsTakeEffectAndReportEachChangeOnce) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    Recorder recorder;
    // Subscribed after creation, so the events of creating the window are not in the list.
    ASSERT_TRUE(window->subscribe(recorder.listener()));
    struct Step {
      const char* name;
      std::function<Result<>()> command;
      PhysicalPosition position;
      PhysicalSize size;
      std::vector<std::string> events;
    };
    // Each step starts where the one before it ended. The first expects 640 by 480 in physical
    // pixels, which equals the logical size at 96 dpi. The repeated position must give no event,
    // and 100 by 100 is raised to the minimum and reported once, as the raised size.
    const std::vector<Step> steps = {
        {"move", [&] { return window->set_outer_position({37, 41}); }, {37, 41}, {640, 480}, {"moved 37,41"}},
        {"resize", [&] { return window->set_inner_size({500, 400}); }, {37, 41}, {500, 400}, {"resized 500x400"}},
        {"the same place again", [&] { return window->set_outer_position({37, 41}); }, {37, 41}, {500, 400}, {}},
        {"onto negative coordinates",
         [&] { return window->set_outer_position({-20, -10}); },
         {-20, -10},
         {500, 400},
         {"moved -20,-10"}},
        {"below the minimum size",
         [&] { return window->set_inner_size({100, 100}); },
         {-20, -10},
         {320, 240},
         {"resized 320x240"}},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      recorder.events.clear();
      ASSERT_TRUE(step.command());
      EXPECT_EQ(window->outer_position(), Result<PhysicalPosition>(step.position));
      EXPECT_EQ(window->inner_size(), Result<PhysicalSize>(step.size));
      // No loop has run since the command, so its events must have been delivered before it
      // returned.
      EXPECT_EQ(recorder.kinds(), step.events);
    }
  });
}

TEST(Win32Window, DecorationsComeAndGoAroundAClientAreaOfTheSameSize) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    HWND hwnd = hwnd_of(window);
    ASSERT_TRUE(window->set_inner_size({600, 400}));
    // Starts from a decorated window, so the three values test removal, return and a second
    // removal.
    for (bool decorated : {false, true, false}) {
      SCOPED_TRACE(decorated ? "decorated" : "undecorated");
      ASSERT_TRUE(window->set_decorations(decorated));
      EXPECT_EQ(window->is_decorated(), Result<bool>(decorated));
      EXPECT_EQ(window->inner_size(), Result<PhysicalSize>(PhysicalSize{600, 400}));
      const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
      // WS_CAPTION is two style bits, one of them shared with WS_BORDER, so a nonzero test would
      // accept half a caption.
      EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, decorated);
      const RECT frame = frame_of(hwnd);
      if (decorated) {
        EXPECT_GT(frame.bottom - frame.top, 400);
      } else {
        EXPECT_EQ(frame.right - frame.left, 600);
        EXPECT_EQ(frame.bottom - frame.top, 400);
      }
    }
  });
}

TEST(Win32Window, MaximizeOfAHiddenWindowWaitsForTheShowAndIsNotReportedAsAMove) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    HWND hwnd = hwnd_of(window);
    // The place to return to, set before subscribing so that these changes are not recorded.
    ASSERT_TRUE(window->set_outer_position({50, 60}));
    ASSERT_TRUE(window->set_inner_size({500, 400}));
    Recorder recorder;
    ASSERT_TRUE(window->subscribe(recorder.listener()));

    // The request is kept while the window is hidden and takes effect with show.
    ASSERT_TRUE(window->maximize());
    EXPECT_EQ(window->is_visible(), Result<bool>(false)) << "a maximize never shows the window";
    ASSERT_TRUE(window->show());
    EXPECT_EQ(window->is_visible(), Result<bool>(true));
    EXPECT_EQ(window->is_maximized(), Result<bool>(true));
    // Even the show that maximizes gives no moved or resized event, so listeners keep the last
    // normal rectangle.
    EXPECT_EQ(recorder.kinds(), std::vector<std::string>{});

    // Un-maximizing returns to the rectangle from before, and that is reported.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(hwnd, &placement));
    // These are workspace coordinates, which match screen coordinates as long as the work area
    // begins at the screen's top left corner.
    EXPECT_EQ(placement.rcNormalPosition.left, 50);
    EXPECT_EQ(placement.rcNormalPosition.top, 60);
    // Restored through Windows and not through the adapter, so the adapter has to learn of it from
    // the window's messages.
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_EQ(window->is_maximized(), Result<bool>(false));
    EXPECT_EQ(window->outer_position(), Result<PhysicalPosition>(PhysicalPosition{50, 60}));
    EXPECT_EQ(window->inner_size(), Result<PhysicalSize>(PhysicalSize{500, 400}));
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"moved 50,60", "resized 500x400"}));
  });
}

TEST(Win32Window, FullscreenCoversTheMonitorAndLeavingItRestoresFrameAndPlace) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    HWND hwnd = hwnd_of(window);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_outer_position({30, 20}));
    ASSERT_TRUE(window->set_inner_size({500, 400}));

    ASSERT_TRUE(window->set_fullscreen(true));
    EXPECT_EQ(window->is_fullscreen(), Result<bool>(true));
    // is_decorated gives the setting, while the style checked below gives what is on screen; in
    // fullscreen the two differ.
    EXPECT_EQ(window->is_decorated(), Result<bool>(true)) << "fullscreen does not change the decorations setting";
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info));
    const RECT frame = frame_of(hwnd);
    EXPECT_TRUE(EqualRect(&frame, &info.rcMonitor));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & WS_CAPTION, 0u);

    ASSERT_TRUE(window->set_fullscreen(false));
    EXPECT_EQ(window->is_fullscreen(), Result<bool>(false));
    EXPECT_EQ(window->outer_position(), Result<PhysicalPosition>(PhysicalPosition{30, 20}));
    EXPECT_EQ(window->inner_size(), Result<PhysicalSize>(PhysicalSize{500, 400}));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
  });
}

TEST(Win32Window, MinimizedIsReportedAndUnminimizeRestores) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    HWND hwnd = hwnd_of(window);
    ASSERT_TRUE(window->show());
    ShowWindow(hwnd, SW_MINIMIZE);
    EXPECT_EQ(window->is_minimized(), Result<bool>(true));
    ASSERT_TRUE(window->unminimize());
    EXPECT_EQ(window->is_minimized(), Result<bool>(false));
    EXPECT_EQ(window->is_visible(), Result<bool>(true));
    ASSERT_TRUE(window->focus());
    // GetFocus sees the calling thread's queue alone, so this works because the test runs on the
    // window's thread.
    EXPECT_EQ(GetFocus(), hwnd);
  });
}

TEST(Win32Window, MonitorsAreTheConnectedDisplaysInPhysicalPixels) {
  with_window(entry("main"), [](Application&, const std::shared_ptr<Window>& window) {
    auto monitors = window->monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    ASSERT_EQ(monitors->size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
    bool primary_found = false;
    for (const auto& monitor : *monitors) {
      EXPECT_GT(monitor.size.width, 0u);
      EXPECT_GT(monitor.size.height, 0u);
      // The primary display has its origin at 0,0 by definition; position and size must match on
      // the same monitor, not on two different ones.
      primary_found =
          primary_found || (monitor.position == PhysicalPosition{0, 0} &&
                            monitor.size == PhysicalSize{static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)),
                                                         static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN))});
    }
    EXPECT_TRUE(primary_found);
  });
}

TEST(Win32Window, CloseAsksThenDestroysAndTheWindowIsGoneAfterwards) {
  with_window(entry("main"), [](Application& app, const std::shared_ptr<Window>& window) {
    Recorder recorder;
    ASSERT_TRUE(window->subscribe(recorder.listener()));
    bool listed_while_destroyed = true;
    // A second listener looks the window up from inside the destroyed event, so it sees the list
    // as it is before the removal.
    ASSERT_TRUE(window->subscribe([&](const WindowEvent& event) {
      if (event.kind == WindowEvent::Kind::destroyed) {
        listed_while_destroyed = app.get_window("main") != nullptr;
      }
    }));
    SendMessageW(hwnd_of(window), WM_CLOSE, 0, 0);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"close requested", "destroyed"}));
    EXPECT_TRUE(listed_while_destroyed) << "listeners of the destroyed event still find the window";
    EXPECT_EQ(app.get_window("main"), nullptr);
    EXPECT_EQ(hwnd_of(window), nullptr);
    // The test still holds the object after its native window is gone; queries and commands must
    // then return an error and not act on a dead handle.
    auto size = window->inner_size();
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().code, ErrorCode::not_found);
    EXPECT_FALSE(window->show());
  });
}

}  // namespace
}  // namespace zelk
