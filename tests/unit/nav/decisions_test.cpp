// The navigation hook's and the new-window hook's decisions, and open_externally, against the
// fake application (its dispatch queues tasks until run_pending) and a recording opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_values.h"
#include "fakes/fake_application.h"
#include "nav/nav.h"
#include "shell/opener.h"
#include "window/main_webview.h"

namespace {

using namespace std::chrono_literals;
using zelk::testing::FakeApplication;
using zelk::testing::FakeWebView;
using zelk::testing::FakeWebViewProfile;

// Held as std::string so that the tables below can build addresses with +.
const std::string app_host(zelk::build_values::app_host);
const std::string signin_host(zelk::build_values::signin_host);
const std::string access_domain(zelk::build_values::access_domain);

// Long enough for a loaded CI machine; a passing run never waits it out.
constexpr auto patience = 10s;

// One mutex guards all the state, and one condition variable carries news both ways: a new call
// wakes wait_for and the calls being held, and release wakes the held calls. Tests set the mode
// first, start the opens, then read the record.
class RecordingOpener : public zelk::ExternalOpener {
 public:
  struct Call {
    std::string url;
    std::thread::id thread;
  };

  // Records the call before it may block, so wait_for can see a call that is still inside. Waiting
  // gives up the mutex, which lets further calls enter meanwhile. After the patience time a held
  // call goes on anyway, so a failing test ends instead of hanging.
  zelk::Result<> open_url(const std::string& url) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({url, std::this_thread::get_id()});
    changed_.notify_all();
    // With hold_until(3) the first two calls see sizes 1 and 2 and wait; the third makes the size
    // 3 and its notify lets all three go. At the default of 0 the condition holds at once and
    // nothing waits.
    changed_.wait_for(lock, patience, [&] { return released_ || calls_.size() >= hold_until_; });
    if (fail_) {
      return zelk::fail(zelk::ErrorCode::io, "no handler for this address");
    }
    return {};
  }

  // Calls block until `count` calls are inside open_url at once (or release()).
  void hold_until(std::size_t count) {
    // Wakes nobody, so it has to be set before the calls it is meant to hold.
    std::lock_guard lock(mutex_);
    hold_until_ = count;
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set for the rest of the test, so later calls pass straight through as well.
    released_ = true;
    changed_.notify_all();
  }
  void fail_every_call() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }

  // Waits for `count` calls in all; returns them, sorted by URL (threads run in no fixed order).
  std::vector<Call> wait_for(std::size_t count) {
    // On a time-out this returns the calls that did arrive, so callers must check the size. The
    // sort works on a copy and leaves the record in order of arrival.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return calls_.size() >= count; });
    auto sorted = calls_;
    std::sort(sorted.begin(), sorted.end(), [](const Call& a, const Call& b) { return a.url < b.url; });
    return sorted;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::size_t hold_until_ = 0;
  bool released_ = false;
  bool fail_ = false;
};

// Wires the fake application to the recording opener and to a fake web view whose record the tests
// read. The fixture keeps its own reference to the opener and to that record, so both can still be
// read after the application has dropped its facilities or the web view is released.
class NavDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    app->facility_list.push_back(std::make_unique<zelk::ExternalOpenerFacility>(opener));
    main_webview->store(std::make_unique<FakeWebView>(webview), std::make_unique<FakeWebViewProfile>("/p"));
  }
  // A test that stops early at a failed ASSERT may leave an opener thread held; this frees it
  // without waiting out the patience time.
  void TearDown() override { opener->release(); }

  // What the opener received once `expected` calls arrived, with a moment for strays.
  std::vector<std::string> opened(std::size_t expected) {
    // The first wait returns as soon as the expected calls are in; the pause then gives an
    // unexpected extra call time to show up in the second. With 0 expected, the pause is the whole
    // window for catching one.
    auto calls = opener->wait_for(expected);
    std::this_thread::sleep_for(20ms);
    calls = opener->wait_for(expected);
    std::vector<std::string> urls;
    for (const auto& call : calls) urls.push_back(call.url);
    return urls;
  }

  struct HookCase {
    std::string url;
    bool answer;
    bool opened;
  };
  // Each answer, and that exactly the addresses marked opened reached the opener.
  void expect_answers(const std::function<bool(const std::string&)>& hook, const std::vector<HookCase>& cases) {
    std::vector<std::string> expected_opens;
    for (const auto& test : cases) {
      SCOPED_TRACE(test.url);
      EXPECT_EQ(hook(test.url), test.answer);
      if (test.opened) expected_opens.push_back(test.url);
    }
    // Sorted because opened() returns addresses in URL order, not in the order of the table.
    std::sort(expected_opens.begin(), expected_opens.end());
    EXPECT_EQ(opened(expected_opens.size()), expected_opens);
  }

  std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
  // A second owner of the same application: it goes away only once both app and handle are reset
  // and no hook holds it.
  zelk::AppHandle handle = app;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<FakeWebView::Record> webview = std::make_shared<FakeWebView::Record>();
  // Must stay above load, whose initialiser reads it.
  std::shared_ptr<zelk::MainWebView> main_webview = std::make_shared<zelk::MainWebView>();
  // As the setup step gives it: the main web view, held weakly.
  zelk::LoadInMainWindow load = [weak = std::weak_ptr<zelk::MainWebView>(main_webview)](const std::string& url) {
    if (auto target = weak.lock()) {
      target->navigate(url);
    }
  };
};

// The answer tells whether the web view may load the address. A refusal comes in two kinds: handed
// to the opener, or dropped without a trace. The www row shows that a subdomain of the app host is
// not let in, while one of the access domain is.
TEST_F(NavDecisions, NavigationHookAnswersByClass) {
  expect_answers(zelk::make_navigation_hook(handle),
                 {
                     {"https://" + app_host + "/app/", true, false},
                     {"http://" + signin_host + "/login", true, false},
                     {"https://team." + access_domain + "/", true, false},
                     {"about:blank", true, false},
                     {"data:text/html,hi", true, false},
                     {"blob:https://" + app_host + "/1", true, false},
                     {"https://example.com/page", false, true},
                     {"https://www." + app_host + "/", false, true},
                     // Handed on exactly as the web view reported it, not reserialised.
                     {"HTTPS://Example.COM/a%20b", false, true},
                     {"mailto:someone@example.com", false, true},
                     {"tel:+15551234567", false, true},
                     {"sms:+15551234567", false, true},
                     {"file:///etc/passwd", false, false},
                     {"javascript:alert(1)", false, false},
                     {"/relative", false, false},
                     {"", false, false},
                 });
  EXPECT_EQ(app->pending_count(), 0U) << "the navigation hook dispatches nothing";
}

// A web address goes on from a user's click (the rules decide it for the main frame, a frame
// loads it); any other address is decided at the click, and only an External one opens.
TEST_F(NavDecisions, LinkClickHookDecidesWhatNoFrameCanShow) {
  // True here only means that the click goes on, so a foreign web address passes without being
  // opened. The TEL row shows that the scheme is matched in any case and the address handed on as
  // typed.
  expect_answers(zelk::make_link_click_hook(handle), {
                                                         {"https://" + app_host + "/app/", true, false},
                                                         {"https://example.com/page", true, false},
                                                         {"HTTP://Example.COM/", true, false},
                                                         {"http://127.0.0.1:8080/", true, false},
                                                         {"about:blank", true, false},
                                                         {"data:text/html,hi", true, false},
                                                         {"blob:https://example.com/1", true, false},
                                                         {"mailto:someone@example.com", false, true},
                                                         {"TEL:+15551234567", false, true},
                                                         {"sms:+15551234567", false, true},
                                                         {"file:///etc/passwd", false, false},
                                                         {"ftp://example.com/file", false, false},
                                                         {"foo:bar", false, false},
                                                         {"", false, false},
                                                     });
}

// This hook gives no answer, so each row is judged by its effects: a navigation queued on the
// application, a call to the opener, or neither.
TEST_F(NavDecisions, NewWindowHookActsByClass) {
  struct Case {
    std::string url;
    bool opened;
    bool navigated;
  };
  const std::vector<Case> cases = {
      {"https://" + app_host + "/app/report", false, true},
      {"http://" + signin_host + "/", false, true},
      {"https://a.b." + access_domain + "/", false, true},
      // Allowed, but the text does not begin with "http" as received.
      {"HTTPS://" + app_host + "/", false, false},
      {" https://" + app_host + "/", false, false},
      {"about:blank", false, false},
      {"data:text/html,hi", false, false},
      {"blob:https://" + app_host + "/1", false, false},
      {"https://example.com/", true, false},
      {"mailto:someone@example.com", true, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  auto hook = zelk::make_new_window_hook(handle, load);
  std::vector<std::string> expected_opens;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    hook(test.url);
    EXPECT_TRUE(webview->navigations.empty()) << "navigation only ever runs from the dispatch";
    // An allowed address queues exactly one task, and the others queue none.
    EXPECT_EQ(app->run_pending(), test.navigated ? 1U : 0U);
    if (test.navigated) {
      ASSERT_EQ(webview->navigations.size(), 1U);
      EXPECT_EQ(webview->navigations.front(), test.url);
    } else {
      EXPECT_TRUE(webview->navigations.empty());
    }
    // Emptied so that the next row's check before the dispatch starts from nothing.
    webview->navigations.clear();
    if (test.opened) expected_opens.push_back(test.url);
  }
  std::sort(expected_opens.begin(), expected_opens.end());
  // Opens run on threads of their own, so they are compared once for the whole table rather than
  // row by row.
  EXPECT_EQ(opened(expected_opens.size()), expected_opens);
}

TEST_F(NavDecisions, DispatchedNavigationOwnsItsUrl) {
  {
    std::string url = "https://" + app_host + "/app/x";
    zelk::decide_new_window(handle, url, load);
    // The new text has the same length, so it overwrites the characters in place. A task that kept
    // a reference or a view instead of a copy would navigate to a row of # signs, or read a string
    // that is gone by the time it runs.
    url.assign(url.size(), '#');
  }
  ASSERT_EQ(app->run_pending(), 1U);
  ASSERT_EQ(webview->navigations.size(), 1U);
  EXPECT_EQ(webview->navigations.front(), "https://" + app_host + "/app/x");
}

TEST_F(NavDecisions, RefusedDispatchIsIgnored) {
  // The fake now refuses new tasks; the navigation must be lost, not run directly instead.
  app->loop_ended = true;
  zelk::decide_new_window(handle, "https://" + app_host + "/app/", load);
  EXPECT_EQ(app->run_pending(), 0U);
  EXPECT_TRUE(webview->navigations.empty());
}

TEST_F(NavDecisions, NavigationWithoutAWebViewDoesNothing) {
  // The MainWebView object itself lives on, so load still locks its weak pointer and calls
  // navigate; only the web view inside is gone. The task is therefore still queued and run, hence
  // the count of 1 below.
  main_webview->release();
  zelk::decide_new_window(handle, "https://" + app_host + "/app/", load);
  EXPECT_EQ(app->run_pending(), 1U);
  EXPECT_TRUE(webview->navigations.empty());
}

TEST_F(NavDecisions, OpenExternallyReturnsBeforeTheOpenerAndRunsElsewhere) {
  // Only one call is made, so the size never reaches 2 and nothing but release() or the time-out
  // lets it go.
  opener->hold_until(2);  // the first call blocks until released
  zelk::open_externally("https://example.com/", handle);
  auto calls = opener->wait_for(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_NE(calls.front().thread, std::this_thread::get_id());
  // open_externally returned while the opener is still blocked on its own thread.
  opener->release();
}

TEST_F(NavDecisions, EachUrlGetsAThreadOfItsOwn) {
  // Every call blocks until all three are inside the opener at once: only three threads can.
  opener->hold_until(3);
  zelk::open_externally("https://a.example/", handle);
  zelk::open_externally("https://b.example/", handle);
  zelk::open_externally("mailto:c@example.com", handle);
  auto calls = opener->wait_for(3);
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_NE(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[1].thread, calls[2].thread);
  EXPECT_NE(calls[0].thread, calls[2].thread);
}

TEST_F(NavDecisions, OpenerErrorsAreDropped) {
  // No failure handler is set here, so the errors have nowhere to go, and the second address must
  // still reach the opener after the first has failed.
  opener->fail_every_call();
  opener->release();
  zelk::open_externally("https://a.example/", handle);
  zelk::open_externally("https://b.example/", handle);
  EXPECT_EQ(opened(2), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
}

// The failure handler as the window sets it: what it was told, and on which thread.
struct ToldFailures {
  // No lock guards these lists, because the handler is expected to run only inside run_pending, on
  // the test's thread. It captures this object, which must outlive any queued task.
  std::vector<std::string> urls;
  std::vector<std::thread::id> threads;
  zelk::ExternalOpenerFacility::FailureHandler handler() {
    return [this](const std::string& url) {
      urls.push_back(url);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

TEST_F(NavDecisions, AFailedOpenIsToldToTheFailureHandlerOnTheUiThread) {
  ToldFailures told;
  zelk::find_facility<zelk::ExternalOpenerFacility>(*app)->set_failure_handler(told.handler());
  opener->fail_every_call();
  opener->release();
  zelk::open_externally("mailto:a@b.example", handle);
  // Clearing the handler now shows that the open already under way keeps the one it was started
  // with.
  zelk::find_facility<zelk::ExternalOpenerFacility>(*app)->set_failure_handler({});  // taken at the call
  EXPECT_EQ(opened(1), std::vector<std::string>{"mailto:a@b.example"});
  // The opener records its call before it returns the error, so opened() can finish before the
  // failure is queued. This polls for the queued task; if none comes in time, the run_pending
  // check below fails.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (app->pending_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(told.urls.empty()) << "nothing is told on the opening thread";
  EXPECT_EQ(app->run_pending(), 1U);
  EXPECT_EQ(told.urls, std::vector<std::string>{"mailto:a@b.example"});
  // run_pending runs its tasks on the calling thread, so the test's own thread stands for the UI
  // thread.
  EXPECT_EQ(told.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(NavDecisions, ASuccessfulOpenTellsNothing) {
  ToldFailures told;
  zelk::find_facility<zelk::ExternalOpenerFacility>(*app)->set_failure_handler(told.handler());
  opener->release();
  zelk::open_externally("https://example.com/", handle);
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/"});
  // Success gives no event to wait for, so this leaves time for a wrongly queued notice to appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app->run_pending(), 0U);
  EXPECT_TRUE(told.urls.empty());
}

TEST_F(NavDecisions, OpenerIsTakenBeforeTheShellCanReleaseItsFacilities) {
  opener->release();
  zelk::open_externally("https://example.com/", handle);
  // The opening thread may not have started yet, so the opener must have been looked up during the
  // call itself, not on that thread.
  app->facility_list.clear();  // as the shell does at exit
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/"});
}

TEST_F(NavDecisions, NoOpenerRegisteredOpensNothing) {
  opener->release();
  app->facility_list.clear();
  // Without an opener the answer is still false: a foreign address never loads in the window just
  // because it cannot be opened elsewhere.
  EXPECT_FALSE(zelk::decide_navigation(handle, "https://example.com/"));
  EXPECT_EQ(opened(0), std::vector<std::string>{});
}

TEST_F(NavDecisions, HooksHoldTheirOwnHandle) {
  opener->release();
  auto navigation = zelk::make_navigation_hook(handle);
  auto new_window = zelk::make_new_window_hook(handle, load);
  // A weak pointer watches the application without keeping it alive, so once app and handle are
  // reset only the hooks can be holding it.
  std::weak_ptr<FakeApplication> watch = app;
  app.reset();
  handle.reset();
  ASSERT_FALSE(watch.expired()) << "the hooks keep the application alive";
  EXPECT_FALSE(navigation("https://example.com/"));
  new_window("https://" + app_host + "/");
  EXPECT_EQ(watch.lock()->run_pending(), 1U);
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
