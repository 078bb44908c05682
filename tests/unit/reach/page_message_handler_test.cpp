/*
 * Checks the path from a page's message to the script that answers it. A message is accepted by
 * its source and exact text, the handler starts a probe through a starter the test supplies, and
 * the probe's completion answers each message that was waiting. The first tests drive the handler
 * alone with starters that only record or hold the completion. The later ones run real probe
 * threads over a fake socket layer: the thread hands its answer to the fake application, which
 * queues it until the test calls run_pending, and only then does the web view's record receive a
 * script.
 */
#include "reach/page_message_handler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_application.h"
#include "reach/fake_socket_layer.h"
#include "window/main_webview.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;
using testing::FakeSocketLayer;
using testing::FakeWebView;

constexpr const char* APP_URL = "https://app.zelk.example/app/";
// The scripts are compared as whole strings. The part before && makes the call a no-op in a page
// that has not defined the function.
constexpr const char* TRUE_SCRIPT = "window.__zelkProbeResult && window.__zelkProbeResult(true)";
constexpr const char* FALSE_SCRIPT = "window.__zelkProbeResult && window.__zelkProbeResult(false)";

// One row serves two tests: the bare rule, and the handler that must follow it.
struct AcceptanceCase {
  const char* name;
  std::string source;
  std::string text;
  bool starts;
};

// Schemes are compared whole and without regard to case, so "httpx" is accepted while "hTtPs" is
// not; the text must match byte for byte. The NUL row gives its length, 11, because "zelk:probe"
// has 10 characters and a string built without the length would stop there and equal the accepted
// text.
const AcceptanceCase ACCEPTANCE_CASES[] = {
    {"offline page", "about:blank", "zelk:probe", true},
    {"data page", "data:text/html,x", "zelk:probe", true},
    {"file page", "file:///home/user/page.html", "zelk:probe", true},
    {"scheme starting with http", "httpx://app.zelk.example/", "zelk:probe", true},
    {"websocket scheme", "wss://app.zelk.example/", "zelk:probe", true},
    {"https page", "https://app.zelk.example/app/", "zelk:probe", false},
    {"http page", "http://app.zelk.example/", "zelk:probe", false},
    {"HTTP in capitals", "HTTP://app.zelk.example/", "zelk:probe", false},
    {"https in mixed case", "hTtPs://app.zelk.example/", "zelk:probe", false},
    {"foreign https page", "https://elsewhere.example/", "zelk:probe", false},
    {"text in capitals", "about:blank", "ZELK:PROBE", false},
    {"text followed by a space", "about:blank", "zelk:probe ", false},
    {"text followed by a digit", "about:blank", "zelk:probe1", false},
    {"text preceded by a space", "about:blank", " zelk:probe", false},
    {"text with a NUL after it", "about:blank", std::string("zelk:probe\0", 11), false},
    {"prefix of the text", "about:blank", "zelk:prob", false},
    {"empty text", "about:blank", "", false},
    {"other text", "about:blank", "hello", false},
};

TEST(ProbeAcceptance, RuleOnSourceSchemeAndExactText) {
  for (const auto& c : ACCEPTANCE_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_probe_request(c.source, c.text), c.starts);
  }
}

TEST(PageMessageHandler, StartsAProbeWithTheCapturedUrlAndHandleOnlyWhenAccepted) {
  for (const auto& c : ACCEPTANCE_CASES) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<FakeApplication>();
    struct Start {
      std::string url;
      AppHandle app;
    };
    std::vector<Start> starts;
    // The answer callback can be null because this starter keeps the URL and the handle and lets
    // the completion go uncalled.
    auto handler = make_page_message_handler(
        app, APP_URL, nullptr,
        [&](std::string url, AppHandle handle, ProbeAnswer) { starts.push_back({std::move(url), std::move(handle)}); });
    handler(c.source, c.text);
    // A hard assertion, since the lines below read the first element.
    ASSERT_EQ(starts.size(), c.starts ? 1u : 0u);
    if (c.starts) {
      EXPECT_EQ(starts[0].url, APP_URL);
      // Compares addresses: the probe must get the very application the handler was made with.
      EXPECT_EQ(starts[0].app.get(), app.get());
    }
    // The handler never answers the page by itself.
    EXPECT_EQ(app->pending_count(), 0u);
  }
}

// A starter that keeps each probe's completion for the test to finish.
struct HeldProbes {
  // Finished completions stay in the list, so a probe's index is the order in which it started.
  std::vector<ProbeAnswer> running;
  ProbeStarter starter() {
    // The starter points back at this object, which must therefore outlive the handler and stay
    // where it is.
    return [this](std::string, AppHandle, ProbeAnswer done) { running.push_back(std::move(done)); };
  }
};

TEST(PageMessageHandler, OneProbeAtATimeAndEveryAcceptedMessageGetsItsAnswer) {
  auto app = std::make_shared<FakeApplication>();
  HeldProbes probes;
  std::vector<bool> answers;
  auto handler = make_page_message_handler(app, APP_URL, [&](bool ok) { answers.push_back(ok); }, probes.starter());

  for (int i = 0; i < 1000; ++i) {
    handler("about:blank", "zelk:probe");
    handler("https://app.zelk.example/app/", "zelk:probe");  // never accepted, never answered
  }
  // Of 2000 messages 1000 are accepted. The first starts the probe and the other 999 join it.
  ASSERT_EQ(probes.running.size(), 1u);
  EXPECT_TRUE(answers.empty());
  probes.running[0](true);
  // One completion answers all 1000, and the refused messages add nothing.
  EXPECT_EQ(answers, std::vector<bool>(1000, true));

  // Once it has answered, the next message starts a probe of its own.
  answers.clear();
  handler("about:blank", "zelk:probe");
  handler("about:blank", "zelk:probe");
  // Two in all: the finished probe and one new one, which the two messages above share.
  ASSERT_EQ(probes.running.size(), 2u);
  probes.running[1](false);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST(PageMessageHandler, AMessageSentFromAnAnswerStartsTheNextProbe) {
  auto app = std::make_shared<FakeApplication>();
  HeldProbes probes;
  int answers = 0;
  // Declared before it is assigned, because the answer callback below refers to it.
  MessageHandler handler;
  handler = make_page_message_handler(
      app, APP_URL,
      [&](bool) {
        if (++answers == 1) {
          handler("about:blank", "zelk:probe");  // the page asks again as soon as it hears
        }
      },
      probes.starter());
  handler("about:blank", "zelk:probe");
  handler("about:blank", "zelk:probe");
  ASSERT_EQ(probes.running.size(), 1u);
  probes.running[0](true);
  // Both messages of the first round are answered by the first probe. The one sent from within the
  // first answer is not: it starts the second probe, whose completion brings the count to 3.
  EXPECT_EQ(answers, 2);
  ASSERT_EQ(probes.running.size(), 2u);
  probes.running[1](true);
  EXPECT_EQ(answers, 3);
}

// Waits for the probe threads to hand over `count` answers; the fake's dispatch only queues.
bool wait_for_answers(FakeApplication& app, std::size_t count, std::chrono::milliseconds limit = 10s) {
  // Polls, because the answers come from other threads. False means the limit passed, so callers
  // assert on the result before they touch the queue.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (app.pending_count() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The probe thread's copies of the handle are released once it has answered.
bool wait_for_sole_owner(const std::shared_ptr<FakeApplication>& app, std::chrono::milliseconds limit = 10s,
                         long owners = 1) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The count may include handles still held by a running thread, so it is polled until it falls
  // to the number the caller expects to remain.
  while (app.use_count() > owners) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ProbeDelivery : public ::testing::Test {
 protected:
  // The fake view writes to the shared record, so tests can read the scripts after the view itself
  // has been handed over.
  void SetUp() override { main_webview_.store(std::make_unique<FakeWebView>(record_), nullptr); }

  // What the setup step gives the probe: the main web view's result script.
  ProbeSettings settings(std::shared_ptr<SocketLayer> sockets) {
    // The callback refers to the fixture, so a test must run or drop the queued answer before it
    // ends. The 250 ms is checked later, to show that the setting reaches each connect.
    return {std::move(sockets), 250ms, [this](bool ok) { main_webview_.deliver_probe_result(ok); }};
  }

  std::shared_ptr<FakeWebView::Record> record_ = std::make_shared<FakeWebView::Record>();
  MainWebView main_webview_;
};

TEST_F(ProbeDelivery, OneAnswerPerProbeRunsTheResultScriptOnTheMainThread) {
  struct Case {
    const char* name;
    const char* url;
    bool accepting;
    const char* expected_script;
    std::size_t expected_connects;
  };
  // The last two rows fail before any connect, hence 0 attempts, although the fake would accept
  // 192.0.2.1. They must still produce an answer, or the page would wait for ever.
  const Case cases[] = {
      {"host accepts", "https://192.0.2.1/app/", true, TRUE_SCRIPT, 1},
      {"host refuses", "https://192.0.2.1/app/", false, FALSE_SCRIPT, 1},
      {"URL does not parse", "https://", true, FALSE_SCRIPT, 0},
      {"host unknown", "https://unknown.example/", true, FALSE_SCRIPT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_->scripts.clear();
    auto app = std::make_shared<FakeApplication>();
    auto sockets = std::make_shared<FakeSocketLayer>();
    if (c.accepting) {
      // Port 443 is what the https URLs above lead to.
      sockets->accepting.push_back(testing::ipv4(192, 0, 2, 1, 443));
    }
    start_reachability_probe(c.url, app, settings(sockets));
    ASSERT_TRUE(wait_for_answers(*app, 1));
    // Nothing reaches the web view until the main thread runs the task.
    EXPECT_TRUE(record_->scripts.empty());
    EXPECT_EQ(app->run_pending(), 1u);
    EXPECT_EQ(record_->scripts, std::vector<std::string>{c.expected_script});
    EXPECT_EQ(sockets->connected().size(), c.expected_connects);
    for (const auto timeout : sockets->timeouts()) {
      EXPECT_EQ(timeout, 250ms);
    }
    ASSERT_TRUE(wait_for_sole_owner(app));
    // Checked only after the thread has released its handle, when a second answer can no longer
    // arrive.
    EXPECT_EQ(app->pending_count(), 0u);
  }
}

// A socket layer whose connects wait until the test lets them go, like a host that never
// completes the connection.
class StalledSocketLayer : public FakeSocketLayer {
 public:
  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    // The attempt is recorded before the thread blocks, so connected() already shows it while the
    // connect is stalled. The time-out is recorded too but does not end the wait below: only
    // release() does, so a test that forgets it leaves the thread blocked.
    const bool ok = FakeSocketLayer::connect_with_timeout(address, timeout);
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The condition covers spurious wake-ups and a release that came before the wait.
    changed_.wait(lock, [&] { return released_; });
    return ok;
  }
  bool wait_for_connects(int count) {
    std::unique_lock lock(mutex_);
    // The count is never lowered, so it means connects that have arrived, not those still blocked.
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Guards waiting_ and released_, which the probe thread and the test both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

// Thousands of messages against a host that does not answer start one probe thread, and each
// gets the answer once it comes.
TEST_F(ProbeDelivery, MessagesWhileAProbeRunsShareItsThreadAndItsAnswer) {
  auto app = std::make_shared<FakeApplication>();
  auto sockets = std::make_shared<StalledSocketLayer>();
  sockets->accepting.push_back(testing::ipv4(192, 0, 2, 1, 443));
  auto handler = make_page_message_handler(
      app, "https://192.0.2.1/app/", [this](bool ok) { main_webview_.deliver_probe_result(ok); },
      [&](std::string url, AppHandle handle, ProbeAnswer done) {
        auto probe = settings(sockets);
        // The handler's completion replaces the direct callback. With the direct one the script
        // would run once and the messages that joined the probe would get no answer.
        probe.answer = std::move(done);
        start_reachability_probe(std::move(url), std::move(handle), std::move(probe));
      });
  constexpr std::size_t messages = 5000;
  for (std::size_t i = 0; i < messages; ++i) {
    handler("about:blank", "zelk:probe");
  }
  ASSERT_TRUE(sockets->wait_for_connects(1));
  std::this_thread::sleep_for(50ms);  // time for any further probe to reach its connect
  EXPECT_EQ(sockets->connected().size(), 1u);
  sockets->release();
  ASSERT_TRUE(wait_for_answers(*app, 1));
  // A single queued task yields all 5000 scripts, because the handler fans the one answer out.
  EXPECT_EQ(app->run_pending(), 1u);
  EXPECT_EQ(record_->scripts, std::vector<std::string>(messages, TRUE_SCRIPT));
  // The handler keeps a handle to the application, so it has to go before the count can fall to
  // one.
  handler = nullptr;
  ASSERT_TRUE(wait_for_sole_owner(app));
}

TEST_F(ProbeDelivery, AnswerAfterTheLoopEndedIsDroppedAndTheProbeStillEnds) {
  auto app = std::make_shared<FakeApplication>();
  app->loop_ended = true;
  auto sockets = std::make_shared<FakeSocketLayer>();
  start_reachability_probe("https://192.0.2.1/app/", app, settings(sockets));
  // Nothing is queued to wait for here, so the released handle is the sign that the probe has
  // ended.
  ASSERT_TRUE(wait_for_sole_owner(app));
  // The address does not accept, yet it was tried: an ended loop stops the answer, not the probe.
  EXPECT_EQ(sockets->connected().size(), 1u);
  EXPECT_EQ(app->pending_count(), 0u);
  EXPECT_TRUE(record_->scripts.empty());
}

// An answer that never reaches the page must not leave the handler waiting for it: the next
// message starts a probe of its own, whose answer the page gets.
TEST_F(ProbeDelivery, AnAnswerThatIsLostLetsTheNextMessageStartAProbe) {
  enum class Loss { refused, dropped_unrun, never_given };
  const struct {
    const char* name;
    Loss loss;
  } cases[] = {
      {"the dispatch refuses the answer's task", Loss::refused},
      {"the answer's task is queued and dropped unrun", Loss::dropped_unrun},
      {"the probe lets its completion go unheard", Loss::never_given},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_->scripts.clear();
    auto app = std::make_shared<FakeApplication>();
    app->loop_ended = c.loss == Loss::refused;
    auto sockets = std::make_shared<FakeSocketLayer>();
    sockets->accepting.push_back(testing::ipv4(192, 0, 2, 1, 443));
    int starts = 0;
    bool first = true;
    auto handler = make_page_message_handler(
        app, "https://192.0.2.1/app/", [this](bool ok) { main_webview_.deliver_probe_result(ok); },
        [&](std::string url, AppHandle handle, ProbeAnswer done) {
          ++starts;
          // The exchange stands first so that the flag is cleared on the first start whatever the
          // kind of loss. Returning destroys the completion uncalled, which alone must free the
          // handler for the next message.
          if (std::exchange(first, false) && c.loss == Loss::never_given) {
            return;
          }
          auto probe = settings(sockets);
          probe.answer = std::move(done);
          start_reachability_probe(std::move(url), std::move(handle), std::move(probe));
        });

    handler("about:blank", "zelk:probe");
    if (c.loss == Loss::dropped_unrun) {
      // The task must be in the queue before it is dropped, or it would arrive later and be run
      // with the second answer.
      ASSERT_TRUE(wait_for_answers(*app, 1));
      app->drop_pending();
    }
    // The probe thread has let go of its copies: the handler and the test hold the rest.
    ASSERT_TRUE(wait_for_sole_owner(app, 10s, 2));
    EXPECT_TRUE(record_->scripts.empty());

    app->loop_ended = false;
    handler("about:blank", "zelk:probe");
    // The second message started its own probe. Had the handler still been waiting for the lost
    // answer, the count would have stayed at 1.
    EXPECT_EQ(starts, 2);
    ASSERT_TRUE(wait_for_answers(*app, 1));
    EXPECT_EQ(app->run_pending(), 1u);
    // One script for two messages: the one whose answer was lost is not answered afterwards.
    EXPECT_EQ(record_->scripts, std::vector<std::string>{TRUE_SCRIPT});
    handler = nullptr;
    ASSERT_TRUE(wait_for_sole_owner(app));
  }
}

}  // namespace
}  // namespace zelk
