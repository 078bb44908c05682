// The shell's policy, which every backend shares, against an in-memory backend: the facilities'
// order and results, the window list and its labels, the end of the loop with the last window,
// the exit status, and the dispatch before, during and after the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_application.h"
#include "fakes/fake_window.h"
#include "fakes/recording_facility.h"
#include "shell/backend.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using testing::FakeWebView;
using testing::FakeWebViewProfile;
using testing::FakeWindow;
using testing::RecordingFacility;

// A window that can be destroyed as a platform destroys one: the destroyed event, then the shell.
class ClosableWindow : public FakeWindow {
 public:
  // Keeps the shell's callback, which a real platform would call once the window has gone.
  ClosableWindow(std::string label, ShellBackend::WindowGone gone)
      : FakeWindow(std::move(label)), gone_(std::move(gone)) {}
  void destroy() {
    // The event goes out first, while the shell still lists the window; it forgets the window in
    // the callback below.
    emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
    // Moved into a local before the call, so the callback does not live inside the window while
    // the shell lets go of it.
    if (auto gone = std::move(gone_)) {
      gone(*this);
    }
  }

 private:
  ShellBackend::WindowGone gone_;
};

// Records every primitive the shell asks for; its loop runs queued tasks until quit.
class FakeBackend final : public ShellBackend {
 public:
  // Several tests compare this list in full, so a new, missing or reordered primitive makes them
  // fail.
  std::vector<std::string> calls;
  // Holds the windows as well, so a test can destroy or inspect one after the shell has dropped
  // it.
  std::vector<std::shared_ptr<ClosableWindow>> created;
  bool fail_prepare_windows = false;

  Result<> prepare_loop(const ApplicationContext&) override {
    calls.emplace_back("prepare_loop");
    return {};
  }
  Result<> prepare_windows(const ApplicationContext&) override {
    calls.emplace_back("prepare_windows");
    if (fail_prepare_windows) {
      return fail("no display");
    }
    return {};
  }
  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry, WindowGone gone) override {
    calls.push_back("create_window " + entry.label);
    auto window = std::make_shared<ClosableWindow>(entry.label, std::move(gone));
    created.push_back(window);
    // The same window under its base type: both pointers share one owner count.
    return std::shared_ptr<Window>(window);
  }
  Result<std::filesystem::path> app_config_dir(const ApplicationContext& context) override {
    // The identifier becomes a directory below the root, so the context used here gives
    // /config/example.zelk.shell.
    return std::filesystem::path("/config") / context.config.identifier;
  }
  Result<std::filesystem::path> app_local_data_dir(const ApplicationContext& context) override {
    return std::filesystem::path("/data") / context.config.identifier;
  }
  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return std::make_unique<FakeWebViewProfile>(dir);
  }
  Result<std::unique_ptr<WebView>> create_webview(Window&, WebViewProfile&, WebViewOptions) override {
    calls.emplace_back("create_webview");
    return std::make_unique<FakeWebView>(std::make_shared<FakeWebView::Record>());
  }
  WebViewSupport webview_support() const override { return support; }
  // Empty at first, meaning that no option is honoured. Tests fill it before they create a web
  // view.
  WebViewSupport support;
  // The one primitive that other threads reach, hence the lock around the queue and its counter.
  Result<> queue(Task task) override {
    std::lock_guard lock(mutex_);
    ++queued_;
    queue_.push_back(std::move(task));
    return {};
  }
  int run_loop(Task ready, Task end_requested) override {
    calls.emplace_back("run_loop");
    end_requested_ = std::move(end_requested);
    // Runs before the first task is taken, as the tests do their work in this callback. If it
    // already quits the loop, the queued tasks are never run and remain for drop_queued.
    ready();
    while (!quit_) {
      Task task;
      {
        // The lock covers only the removal. A task runs without it and may therefore queue
        // another; the mutex is not recursive, so holding it would deadlock.
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          task = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (task) {
        task();
      } else {
        std::this_thread::yield();
      }
    }
    return status_;
  }
  // Neither field is guarded by the mutex, so this belongs on the thread that runs the loop. The
  // loop ends after the current task, not in the middle of it.
  void quit_loop(int status) override {
    calls.push_back("quit_loop " + std::to_string(status));
    quit_ = true;
    status_ = status;
  }
  void drop_queued() override {
    calls.emplace_back("drop_queued");
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  void release() override { calls.emplace_back("release"); }

  // The number of tasks ever queued. It does not fall when tasks run or are dropped, so a test can
  // read it after the loop.
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queued_;
  }
  // The session asks the program to end, as a platform's loop tells the shell.
  void request_end() { end_requested_(); }

 private:
  std::mutex mutex_;
  std::deque<Task> queue_;
  std::size_t queued_ = 0;
  bool quit_ = false;
  // Differs from 0, so a status of 0 proves that quit_loop was given it.
  int status_ = -1;
  Task end_requested_;
};

// Hidden unless asked otherwise, so tests that are not about showing windows need not mention it.
WindowEntry entry(std::string label, bool visible = false) {
  WindowEntry e;
  e.label = std::move(label);
  e.options.visible = visible;
  return e;
}

ApplicationContext context() {
  ApplicationContext c;
  c.config.identifier = "example.zelk.shell";
  return c;
}

// The backend and both logs are shared, so they can still be read after the shell has released
// everything. They are declared before the shell because its initialiser uses them.
struct Fixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  // The lines the shell reports.
  std::shared_ptr<std::vector<std::string>> reported = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<Shell> shell = std::make_unique<Shell>(
      backend, PlatformServices{.files = nullptr,
                                .sockets = nullptr,
                                .threads = nullptr,
                                .report = [lines = reported](std::string_view line) { lines->emplace_back(line); }});

  // To be called before build, which initializes the facilities in the order they were added.
  void add(const std::string& name, Result<FacilityStart> answer = FacilityStart::running) {
    shell->register_facility(std::make_unique<RecordingFacility>(name, log, std::move(answer)));
  }
};

TEST(Shell, FacilitiesInitializeInOrderSeeEveryWindowAndTheExitThenGoInReverse) {
  Fixture f;
  f.add("one");
  f.add("two");
  auto built = f.shell->build(context());
  // Two checks: the build succeeded, and it gave a handle. A successful build with a null handle
  // means the process should end.
  ASSERT_TRUE(built && *built);
  const int status = f.shell->run([&](const AppHandle& app) {
    ASSERT_TRUE(app->create_window(entry("a")));
    ASSERT_TRUE(app->create_window(entry("b")));
    // One window is still open, so this must not end the loop; destroying the second does, with
    // status 0.
    f.backend->created[0]->destroy();
    EXPECT_EQ(app->get_window("a"), nullptr);
    EXPECT_NE(app->get_window("b"), nullptr);
    f.backend->created[1]->destroy();
  });
  EXPECT_EQ(status, 0);
  // Each facility sees window a before any sees window b, and both hear of the exit before either
  // is released. Release runs backwards, so a later facility can rely on an earlier one until its
  // own end.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"one:initialize", "two:initialize", "one:window a", "two:window a",
                                              "one:window b", "two:window b", "one:exit", "two:exit", "two:released",
                                              "one:released"}));
  // No window is created before the loop has started, and the backend's release comes last, after
  // the queue has been emptied.
  EXPECT_EQ(f.backend->calls,
            (std::vector<std::string>{"prepare_loop", "prepare_windows", "run_loop", "create_window a",
                                      "create_window b", "quit_loop 0", "drop_queued", "drop_queued", "release"}));
  // The handle in built still exists here, although the shell has let go of its contents.
  EXPECT_TRUE((*built)->facilities().empty()) << "a handle kept past the release finds no facilities";
}

TEST(Shell, TheSessionsRequestToEndClosesEveryOpenWindowAndEndsTheLoopWithTheLast) {
  Fixture f;
  auto built = f.shell->build(context());
  ASSERT_TRUE(built && *built);
  const int status = f.shell->run([&](const AppHandle& app) {
    for (const char* label : {"a", "b", "c"}) {
      ASSERT_TRUE(app->create_window(entry(label)));
    }
    auto& windows = f.backend->created;
    // The three windows cover three states: a is open, b is already gone, and c is open but fails
    // when asked to close.
    windows[1]->destroy();
    windows[2]->failing.insert("close");
    f.backend->request_end();
    EXPECT_TRUE(windows[0]->closed);
    EXPECT_EQ(windows[1]->calls, std::vector<std::string>{}) << "a window already gone is not asked";
    EXPECT_EQ(windows[2]->calls, std::vector<std::string>{"close"});
    EXPECT_EQ(std::count(f.backend->calls.begin(), f.backend->calls.end(), "quit_loop 0"), 0)
        << "the loop waits for the windows to go, as after their close buttons";
    // The loop ends only when the windows are really gone. That includes c, whose failed close is
    // reported but does not count as gone.
    windows[0]->destroy();
    windows[2]->destroy();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(*f.reported, (std::vector<std::string>{"zelk-desktop: cannot close a window: close failed"}));
}

TEST(Shell, TheSessionsRequestToEndWithNoWindowOpenEndsTheLoop) {
  Fixture f;
  auto built = f.shell->build(context());
  ASSERT_TRUE(built && *built);
  // The request arrives before the loop has taken a task. With no window whose going could end the
  // loop, the shell has to quit it directly.
  const int status = f.shell->run([&](const AppHandle&) { f.backend->request_end(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.backend->calls, (std::vector<std::string>{"prepare_loop", "prepare_windows", "run_loop", "quit_loop 0",
                                                        "drop_queued", "drop_queued", "release"}));
}

TEST(Shell, TheFirstFailingFacilityStopsTheBuild) {
  Fixture f;
  f.add("one");
  f.add("two", fail("two failed"));
  f.add("three");
  auto built = f.shell->build(context());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "two failed");
  // The third facility is not initialized, and a failed build releases nothing by itself.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"one:initialize", "two:initialize"}));
  // Destroying the shell releases all three in reverse, including the one that was never
  // initialized.
  f.shell.reset();
  EXPECT_EQ(*f.log, (std::vector<std::string>{"one:initialize", "two:initialize", "three:released", "two:released",
                                              "one:released"}));
}

TEST(Shell, AFacilityThatEndsTheProcessStopsTheBuildAndReleasesTheShell) {
  Fixture f;
  // Ending the process is a successful answer, not an error, so the result below holds a null
  // handle.
  f.add("one", FacilityStart::end_process);
  f.add("two");
  auto built = f.shell->build(context());
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, nullptr);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"one:initialize", "two:released", "one:released"}));
  // The windows are prepared only after the facilities have answered, so this list has no
  // prepare_windows. Unlike a failed build, this one releases the shell before it returns.
  EXPECT_EQ(f.backend->calls, (std::vector<std::string>{"prepare_loop", "drop_queued", "release"}))
      << "no display is opened for a copy whose work is done";
  f.shell.reset();
  // Still the same three calls: the destructor must not release a second time.
  EXPECT_EQ(f.backend->calls.size(), 3u) << "released once";
}

TEST(Shell, ShowsVisibleWindowsAndKeepsLabelsUnique) {
  Fixture f;
  auto built = f.shell->build(context());
  ASSERT_TRUE(built && *built);
  const AppHandle& app = *built;
  auto hidden = app->create_window(entry("main"));
  ASSERT_TRUE(hidden);
  // Asks for a visible window under the label already taken, so neither option nor order could
  // make it acceptable.
  auto again = app->create_window(entry("main", true));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window labelled \"main\" already exists");
  EXPECT_EQ(f.backend->created.size(), 1u) << "refused before the platform makes a window";
  auto shown = app->create_window(entry("other", true));
  ASSERT_TRUE(shown);
  // The shell shows a window itself, and only when its entry asks for that.
  EXPECT_FALSE(f.backend->created[0]->visible);
  EXPECT_TRUE(f.backend->created[1]->visible);
  // Looking up the label gives the same window that creation returned, also after the refused
  // duplicate.
  EXPECT_EQ(app->get_window("main"), *hidden);
  EXPECT_EQ(app->app_config_dir(), Result<std::filesystem::path>("/config/example.zelk.shell"));
  EXPECT_EQ(app->app_local_data_dir(), Result<std::filesystem::path>("/data/example.zelk.shell"));
}

TEST(Shell, DispatchRunsAtOnceOnTheUiThreadQueuesFromOthersAndRefusesAfterTheLoop) {
  Fixture f;
  auto built = f.shell->build(context());
  ASSERT_TRUE(built && *built);
  AppHandle app = *built;
  bool before_loop = false;
  ASSERT_TRUE(app->dispatch([&] { before_loop = true; }));
  // The task has run by the time dispatch returns, and the count below confirms that it bypassed
  // the queue.
  EXPECT_TRUE(before_loop);
  EXPECT_EQ(f.backend->queued(), 0u);

  std::vector<int> order;
  const int status = f.shell->run([&](const AppHandle& running) {
    ASSERT_TRUE(running->create_window(entry("main")));
    // The thread is joined inside the ready callback, so all its tasks are queued before the loop
    // takes the first. They then run on the loop's thread alone, and the order vector needs no
    // lock.
    std::thread([&] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(running->dispatch([&order, i] { order.push_back(i); }));
      }
      // Queued last, since destroying the only window ends the loop: a task behind it would not
      // run.
      EXPECT_TRUE(running->dispatch([&] { f.backend->created[0]->destroy(); }));
    }).join();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
  // The 50 numbered tasks and the one that destroys the window.
  EXPECT_EQ(f.backend->queued(), 51u);

  for (const bool from_ui_thread : {true, false}) {
    SCOPED_TRACE(from_ui_thread ? "from the UI thread" : "from another thread");
    // Used to see whether a refused task is destroyed: its closure holds a copy, so the count
    // returns to 1 only when the closure is gone. The outer lambda captures by reference and adds
    // no owner.
    auto payload = std::make_shared<int>(7);
    bool ran = false;
    Result<> outcome;
    auto hand_over = [&] { outcome = app->dispatch([payload, &ran] { ran = *payload == 7; }); };
    if (from_ui_thread) {
      hand_over();
    } else {
      // Joined at once, so the outcome can be read below without a lock.
      std::thread(hand_over).join();
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, ErrorCode::refused);
    EXPECT_FALSE(ran);
    EXPECT_EQ(payload.use_count(), 1) << "the refused task is destroyed with what it carries";
  }
  EXPECT_EQ(f.backend->queued(), 51u) << "nothing reaches the backend after the loop";
}

TEST(Shell, AFailureToPrepareTheWindowsStopsTheBuild) {
  Fixture f;
  f.backend->fail_prepare_windows = true;
  f.add("one");
  auto built = f.shell->build(context());
  ASSERT_FALSE(built);
  // The backend's message reaches the caller as it was.
  EXPECT_EQ(built.error().message, "no display");
}

// A web view is given only what its backend honours: an option it would ignore is refused by name,
// before the platform makes anything.
TEST(Shell, RefusesAWebViewAnOptionItsBackendDoesNotHonour) {
  using enum WebViewOption;
  struct Case {
    const char* name;
    std::vector<WebViewOption> honoured;
    std::function<void(WebViewOptions&)> give;
    std::string refused;  // empty: created
  };
  // Only values that differ from the default count as given, so a zoom of 1.0 passes a backend
  // that honours nothing. In the last row the zoom handler is set first but named second: the
  // message follows the fixed order of the options, not that of the assignments.
  const std::vector<Case> cases = {
      {"nothing given", {}, [](WebViewOptions&) {}, ""},
      {"a handler it honours", {title_handler}, [](auto& o) { o.events.title_handler = [](auto&, auto&) {}; }, ""},
      {"a handler it ignores",
       {title_handler},
       [](auto& o) { o.chrome.dialog_title = [](const std::string&) { return std::string(); }; },
       "dialog_title"},
      {"a first document it ignores", {}, [](auto& o) { o.page.html = "<p>"; }, "html"},
      {"a setting changed from its default", {html}, [](auto& o) { o.page.developer_tools = true; }, "developer_tools"},
      {"a setting at its default", {}, [](auto& o) { o.page.zoom_level = 1.0; }, ""},
      {"two it ignores, in order",
       {},
       [](auto& o) {
         o.events.zoom_changed = [](double) {};
         o.navigation.navigation_rules = "[]";
       },
       "navigation_rules, zoom_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Set before the build, so the shell sees this row's list whenever it asks.
    f.backend->support.options = c.honoured;
    auto built = f.shell->build(context());
    ASSERT_TRUE(built && *built);
    auto window = (*built)->create_window(entry("main"));
    ASSERT_TRUE(window);
    FakeWebViewProfile profile("/data");
    WebViewOptions options;
    c.give(options);
    auto view = (*built)->create_webview(**window, profile, std::move(options));
    if (c.refused.empty()) {
      // The message is evaluated only if the expectation fails, when there is an error to read.
      EXPECT_TRUE(view) << view.error().message;
      EXPECT_EQ(f.backend->calls.back(), "create_webview");
    } else {
      ASSERT_FALSE(view);
      EXPECT_EQ(view.error().code, ErrorCode::unsupported);
      EXPECT_EQ(view.error().message, "this platform's web view does not honour " + c.refused);
      // The last call is still the one that created the window, so the refusal came before the
      // backend was asked.
      EXPECT_NE(f.backend->calls.back(), "create_webview");
    }
  }
}

// What the core keeps for a backend: every option it honours as given, every other one taken
// back to its default, so that the same options pass the shell.
TEST(WebViewSupport, KeepHonouredTakesBackExactlyWhatIsNotHonoured) {
  // Six options are changed, in an order that differs from the one expected back.
  WebViewOptions options;
  options.page.html = "<p>";
  options.page.developer_tools = true;
  options.page.zoom_level = 1.5;
  options.events.title_handler = [](auto&, auto&) {};
  options.events.zoom_changed = [](double) {};
  options.navigation.navigation_rules = "[]";
  using enum WebViewOption;
  EXPECT_EQ(options_given(options), (std::vector<WebViewOption>{html, developer_tools, zoom_level, navigation_rules,
                                                                title_handler, zoom_changed}));
  // Three of the six are honoured, which leaves the other three to be named next and then taken
  // back.
  const WebViewSupport support{.options = {html, zoom_level, title_handler}, .commands = {}};
  EXPECT_EQ(options_not_honoured(options, support),
            (std::vector<WebViewOption>{developer_tools, navigation_rules, zoom_changed}));
  keep_honoured(options, support);
  EXPECT_EQ(options_given(options), (std::vector<WebViewOption>{html, zoom_level, title_handler}));
  // Kept options must keep their values, not merely count as given. Those taken back are checked
  // against their defaults: off, empty and unset.
  EXPECT_EQ(options.page.html, "<p>");
  EXPECT_EQ(options.page.zoom_level, 1.5);
  EXPECT_FALSE(options.page.developer_tools);
  EXPECT_TRUE(options.navigation.navigation_rules.empty());
  EXPECT_FALSE(options.events.zoom_changed);
  EXPECT_EQ(option_name(document_started), "document_started");
}

// A failure the program goes on after is reported once per cause, however often it comes back,
// with what failed.
TEST(Shell, ReportsEachCauseOnce) {
  Fixture f;
  auto built = f.shell->build(context());
  ASSERT_TRUE(built && *built);
  const AppHandle& app = *built;
  app->report("cannot save the window's place", Error{ErrorCode::io, "disk full"});
  // The same description with another error is the same cause, so this call adds no line and
  // "read-only" is not reported.
  app->report("cannot save the window's place", Error{ErrorCode::io, "read-only"});
  // An error without a message leaves only the description, with no colon trailing after it.
  app->report("cannot keep the zoom level", Error{ErrorCode::io, ""});
  EXPECT_EQ(*f.reported, (std::vector<std::string>{"zelk-desktop: cannot save the window's place: disk full",
                                                   "zelk-desktop: cannot keep the zoom level"}));
}

}  // namespace
}  // namespace zelk
