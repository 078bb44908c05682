/*
 * Drives the single-instance facility through a scripted channel, without real locks, connections
 * or waiting. A test fills in the script, builds the facility through the harness and initializes
 * it; the facility then either looks for the running copy and hands over its arguments, or serves
 * and passes on what is delivered to it. The script is shared by the test and the channel, so the
 * calls can be read while the facility owns the channel and after it is gone. The last tests call
 * on_second_instance directly and check what it does to the windows of a fake application.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_application.h"
#include "instance/instance.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeApplication;
using testing::FakeWindow;

// What the fake channel is told to do and what it was asked, kept apart from the channel so
// the test can read it after the facility has taken the channel.
struct ChannelScript {
  // The answers must be set before initialize is called, since the channel reads them at the
  // moment of each call.
  Result<InstanceRole> lock = InstanceRole::first;
  std::optional<Result<InstanceRole>> lock_again;  // what later calls answer; by default the same
  std::string token;                               // the launcher's activation token
  std::optional<int> peer_found_at_look;           // none: the running copy never appears
  Result<> send_result;
  Result<> serve_result;

  // Names in the order of the calls, for the tests that check a whole sequence.
  std::vector<std::string> calls;
  std::string lock_name;
  // Counts from 1 in step with peer_found_at_look: with 7 there, looks 1 to 6 find nothing and
  // look 7 succeeds.
  int looks = 0;
  struct Sent {
    std::uint64_t kind;
    std::string bytes;
    std::chrono::milliseconds timeout;
  };
  std::vector<Sent> sent;
  // What serve was given. A test calls it through Harness::deliver to play a message from another
  // copy.
  HandoverReceiver receiver;
  int releases = 0;
  int acquisitions = 0;
};

// Gives the scripted answers and records each request; it decides nothing itself.
class FakeChannel : public InstanceChannel {
 public:
  explicit FakeChannel(std::shared_ptr<ChannelScript> script) : script_(std::move(script)) {}
  Result<InstanceRole> acquire_lock(std::string_view app_id) override {
    script_->calls.push_back("acquire_lock");
    script_->lock_name = std::string(app_id);
    // The count goes up on each call, before lock_again is considered. The first call therefore
    // gets lock, and from the second on lock_again answers if it is set.
    if (++script_->acquisitions > 1 && script_->lock_again) {
      return *script_->lock_again;
    }
    return script_->lock;
  }
  bool find_peer() override {
    script_->calls.push_back("find_peer");
    ++script_->looks;
    // Once found, the running copy stays found, so a second message can look again and succeed at
    // once.
    return script_->peer_found_at_look && script_->looks >= *script_->peer_found_at_look;
  }
  Result<> send_handover(std::uint64_t kind, std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds timeout) override {
    script_->calls.push_back("send_handover");
    // The bytes are copied because a span does not own them and the test reads them after the
    // call.
    script_->sent.push_back({kind, std::string(bytes.begin(), bytes.end()), timeout});
    return script_->send_result;
  }
  Result<> serve(HandoverReceiver receiver) override {
    script_->calls.push_back("serve");
    // The receiver is kept even when serve_result is a failure.
    script_->receiver = std::move(receiver);
    return script_->serve_result;
  }
  void release() override {
    script_->calls.push_back("release");
    ++script_->releases;
  }
  // Not recorded in calls, so the expected sequences do not mention it.
  std::string launch_activation_token() const override { return script_->token; }

 private:
  std::shared_ptr<ChannelScript> script_;
};

// One call of the facility's callback. The application is a plain pointer, kept only to compare
// identity, so a record never keeps the application alive.
struct Received {
  std::vector<std::string> args;
  std::string cwd;
  Application* app;
  std::string token = {};
};

// The facility's callbacks hold this harness's address, so it must stay where it was made. The
// facility is the last member and so is destroyed first, while the vectors its callbacks write to
// still exist.
struct Harness {
  std::shared_ptr<ChannelScript> script = std::make_shared<ChannelScript>();
  std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<Received> received;
  std::unique_ptr<SingleInstanceFacility> facility;

  Harness() { app->app_context.config.identifier = "example.zelk.desktop.test"; }

  // Builds the facility without initializing it. The last argument stands in for sleeping: it
  // notes the duration and returns, so even a full wait costs no time.
  void make(Handover own = {"/home/u/d", {"/opt/zelk/zelk", "a", "b"}}) {
    facility = std::make_unique<SingleInstanceFacility>(
        std::make_unique<FakeChannel>(script),
        [this](const AppHandle& handle, std::vector<std::string> args, std::string cwd, std::string token) {
          received.push_back({std::move(args), std::move(cwd), handle.get(), std::move(token)});
        },
        std::move(own), [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
  }

  // A later copy whose running copy appears at look `found_at` and answers with `sent`.
  void make_later(std::optional<int> found_at, Result<> sent) {
    script->lock = InstanceRole::later;
    script->peer_found_at_look = found_at;
    script->send_result = std::move(sent);
    make();
  }

  // The check keeps an empty receiver from being called. Its failure leaves only this helper, and
  // the test goes on.
  void deliver(std::uint64_t kind, const std::string& bytes) {
    ASSERT_TRUE(script->receiver);
    script->receiver(kind, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
};

TEST(SingleInstanceProtocol, LaterCopyLooksHandsOverAndEnds) {
  struct Case {
    const char* name;
    std::optional<int> found_at;
    Result<> send_result;
    int expected_looks;
    bool expect_send;
  };
  // Forty looks are the limit, with one wait fewer than looks: 7 looks give 6 waits, 150 ms, and
  // 40 give 39, 975 ms. A running copy due at look 41 is therefore never met and nothing is sent.
  // A failed send is not repeated. lock_again stays unset here, so asking for the lock again still
  // answers later and the copy ends.
  const std::vector<Case> cases = {
      {"running copy serves at once", 1, {}, 1, true},
      {"running copy appears after 7 looks", 7, {}, 7, true},
      {"running copy appears at the last look", 40, {}, 40, true},
      {"running copy never appears", std::nullopt, {}, 40, false},
      {"running copy appears too late", 41, {}, 40, false},
      {"running copy does not answer", 1, fail(ErrorCode::timed_out, "no answer"), 1, true},
      {"running copy refuses", 3, fail(ErrorCode::refused, "closed"), 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.make_later(c.found_at, c.send_result);

    auto started = h.facility->initialize(h.app);

    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, FacilityStart::end_process);
    EXPECT_EQ(h.script->lock_name, "example.zelk.desktop.test");
    EXPECT_EQ(h.script->looks, c.expected_looks);
    // Looks are 25 ms apart; there is no wait after the last one.
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>(c.expected_looks - 1, 25ms));
    if (c.expect_send) {
      ASSERT_EQ(h.script->sent.size(), 1U);
      EXPECT_EQ(h.script->sent[0].kind, 1543U);
      EXPECT_EQ(h.script->sent[0].bytes, "/home/u/d\0/opt/zelk/zelk\0a\0b"s);
      EXPECT_EQ(h.script->sent[0].timeout, 10'000ms);
    } else {
      EXPECT_TRUE(h.script->sent.empty());
    }
    // A copy that does not hold the lock must not open the endpoint, or two copies would serve.
    EXPECT_EQ(std::count(h.script->calls.begin(), h.script->calls.end(), "serve"), 0);
    EXPECT_TRUE(h.app->windows.empty());
    EXPECT_TRUE(h.received.empty());
  }
}

// The running copy went away during the hand-over: if its lock is free now, this copy is the
// first; if another copy took it meanwhile, this one ends.
TEST(SingleInstanceProtocol, LaterCopyWhoseHandOverFailedTakesAFreedLock) {
  struct Case {
    const char* name;
    std::optional<int> found_at;
    Result<> send_result;
    Result<InstanceRole> lock_again;
    std::optional<FacilityStart> expected;
  };
  // The first acquisition answers later in each row, and lock_again answers the second. An error
  // at that second attempt ends the process, whereas an error at the first lets the copy run on.
  // In the last row lock_again would answer first, but the hand-over was answered, so the copy
  // ends all the same.
  const std::vector<Case> cases = {
      {"endpoint gone, lock free", std::nullopt, {}, InstanceRole::first, FacilityStart::running},
      {"closed unanswered, lock free", 1, fail(ErrorCode::refused, "closed"), InstanceRole::first,
       FacilityStart::running},
      {"closed unanswered, lock taken by another", 1, fail(ErrorCode::refused, "closed"), InstanceRole::later,
       FacilityStart::end_process},
      {"no answer in time, lock still held", 1, fail(ErrorCode::timed_out, "slow"), InstanceRole::later,
       FacilityStart::end_process},
      {"lock cannot be taken any more", std::nullopt, {}, fail(ErrorCode::io, "gone"), FacilityStart::end_process},
      {"answered", 1, {}, InstanceRole::first, FacilityStart::end_process},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.script->lock_again = c.lock_again;
    h.make_later(c.found_at, c.send_result);
    auto started = h.facility->initialize(h.app);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, *c.expected);
    const bool serves = *c.expected == FacilityStart::running;
    EXPECT_EQ(std::count(h.script->calls.begin(), h.script->calls.end(), "serve"), serves ? 1 : 0);
    if (serves) {
      // A delivery shows that the copy which took over really receives, beyond having called
      // serve.
      h.deliver(1543, "D\0p"s);
      ASSERT_EQ(h.received.size(), 1U);
      EXPECT_EQ(h.received[0].args, std::vector<std::string>{"p"});
    }
  }
}

// The order matters because the running copy gives a token to the hand-over that follows it.
TEST(SingleInstanceProtocol, LaterCopySendsItsActivationTokenBeforeItsHandOver) {
  Harness h;
  h.script->lock = InstanceRole::later;
  h.script->peer_found_at_look = 1;
  h.script->token = "launcher-token_TIME42";
  h.make();
  auto started = h.facility->initialize(h.app);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, FacilityStart::end_process);
  // One message per connection, so one look for each.
  EXPECT_EQ(h.script->calls,
            (std::vector<std::string>{"acquire_lock", "find_peer", "send_handover", "find_peer", "send_handover"}));
  ASSERT_EQ(h.script->sent.size(), 2U);
  EXPECT_EQ(h.script->sent[0].kind, ACTIVATION_TOKEN_KIND);
  EXPECT_EQ(h.script->sent[0].bytes, "launcher-token_TIME42");
  EXPECT_EQ(h.script->sent[1].kind, HANDOVER_DATA_KIND);
  EXPECT_EQ(h.script->sent[1].bytes, "/home/u/d\0/opt/zelk/zelk\0a\0b"s);
}

// A token is used once and is then forgotten, and a newer one replaces an older one that is still
// waiting.
TEST(SingleInstanceProtocol, FirstCopyGivesEachHandOverTheTokenThatCameBeforeIt) {
  Harness h;
  h.make();
  ASSERT_TRUE(h.facility->initialize(h.app).has_value());

  // The first hand-over uses up abc, so the second gets an empty token. Of first and second the
  // later one wins, and the legacy kind 1542 takes it just as 1543 would. The token with a line
  // break is dropped, but the hand-over after it still arrives.
  h.deliver(ACTIVATION_TOKEN_KIND, "abc");
  h.deliver(1543, "D\0one"s);
  h.deliver(1543, "D\0two"s);  // an older copy's: no token of its own
  h.deliver(ACTIVATION_TOKEN_KIND, "first");
  h.deliver(ACTIVATION_TOKEN_KIND, "second");  // the one just before the hand-over counts
  h.deliver(1542, "D|three");
  h.deliver(ACTIVATION_TOKEN_KIND, "bad\ntoken");  // not a token: none
  h.deliver(1543, "D\0four"s);
  ASSERT_EQ(h.received.size(), 4U);
  EXPECT_EQ(h.received[0].token, "abc");
  EXPECT_EQ(h.received[1].token, "");
  EXPECT_EQ(h.received[2].token, "second");
  EXPECT_EQ(h.received[2].args, std::vector<std::string>{"three"});
  EXPECT_EQ(h.received[3].token, "");
}

// Trouble with the lock or the endpoint must not keep the program from starting: only a lock held
// by another copy makes this one a later copy.
TEST(SingleInstanceProtocol, FirstCopyServesAndRunsOn) {
  struct Case {
    const char* name;
    Result<InstanceRole> lock;
    Result<> serve_result;
  };
  const std::vector<Case> cases = {
      {"lock taken", InstanceRole::first, {}},
      {"lock could not be taken for another reason", fail(ErrorCode::io, "read-only folder"), {}},
      {"endpoint cannot be opened", InstanceRole::first, fail(ErrorCode::io, "bind failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.script->lock = c.lock;
    h.script->serve_result = c.serve_result;
    h.make();

    auto started = h.facility->initialize(h.app);

    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, FacilityStart::running);
    // The whole sequence is compared, so a look for a running copy or a release after a failure
    // would show.
    EXPECT_EQ(h.script->calls, (std::vector<std::string>{"acquire_lock", "serve"}));
    EXPECT_TRUE(h.sleeps.empty());
    EXPECT_TRUE(h.script->sent.empty());
    EXPECT_EQ(h.script->releases, 0);
  }
}

TEST(SingleInstanceProtocol, FirstCopyPassesEachDecodedHandOverToTheCallback) {
  struct Case {
    const char* name;
    std::uint64_t kind;
    std::string bytes;
    std::optional<Received> expected;
  };
  // The nullptr is only a filler: the application is compared with the harness's own. An empty
  // message still causes a call, with no folder and no arguments, while an unknown kind causes
  // none.
  const std::vector<Case> cases = {
      {"current kind", 1543, "D\0/usr/bin/zelk\0a\0b"s, Received{{"/usr/bin/zelk", "a", "b"}, "D", nullptr}},
      {"legacy kind", 1542, "D|p|x|y\0ignored"s, Received{{"p", "x", "y"}, "D", nullptr}},
      {"empty message", 1543, "", Received{{}, "", nullptr}},
      {"other kind is consumed without a call", 99, "D\0a"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.make();
    ASSERT_TRUE(h.facility->initialize(h.app).has_value());

    h.deliver(c.kind, c.bytes);

    if (c.expected) {
      ASSERT_EQ(h.received.size(), 1U);
      EXPECT_EQ(h.received[0].args, c.expected->args);
      EXPECT_EQ(h.received[0].cwd, c.expected->cwd);
      EXPECT_EQ(h.received[0].app, h.app.get());
    } else {
      EXPECT_TRUE(h.received.empty());
    }
  }
}

// The receiver lives in the channel, which the facility owns. A strong reference there would keep
// the application alive as long as the facility.
TEST(SingleInstanceProtocol, ReceiverDoesNotKeepTheApplicationAlive) {
  Harness h;
  h.make();
  ASSERT_TRUE(h.facility->initialize(h.app).has_value());
  std::weak_ptr<FakeApplication> weak = h.app;
  h.app.reset();
  EXPECT_TRUE(weak.expired());

  // The message is a valid hand-over, so only the missing application can be why the callback is
  // not called.
  h.deliver(1543, "D\0p"s);
  EXPECT_TRUE(h.received.empty());
}

// Even a later copy that is told to end keeps its channel until the facility is destroyed. Release
// must then come exactly once and as the last call; the shared script still holds the record after
// the channel is gone.
TEST(SingleInstanceProtocol, DestroyingTheFacilityReleasesTheChannel) {
  for (InstanceRole role : {InstanceRole::first, InstanceRole::later}) {
    SCOPED_TRACE(role == InstanceRole::first ? "first copy" : "later copy");
    Harness h;
    h.script->lock = role;
    h.make();
    ASSERT_TRUE(h.facility->initialize(h.app).has_value());
    EXPECT_EQ(h.script->releases, 0);
    h.facility.reset();
    EXPECT_EQ(h.script->releases, 1);
    EXPECT_EQ(h.script->calls.back(), "release");
  }
}

// Gives the window as its fake type, so that a test can set its state and read its calls; null if
// it could not be created.
std::shared_ptr<FakeWindow> add_window(FakeApplication& app, const char* label) {
  WindowEntry entry;
  entry.label = label;
  auto created = app.create_window(entry);
  return created ? std::dynamic_pointer_cast<FakeWindow>(*created) : nullptr;
}

TEST(OnSecondInstance, BringsTheMainWindowForwardIgnoringErrors) {
  struct Case {
    const char* name;
    std::set<std::string> failing;
  };
  // Each step is tried whatever became of the one before, so the three calls are the same in each
  // row. Only the effect of a failing step is missing: if show fails, the window stays hidden but
  // is still unminimized and focused.
  const std::vector<Case> cases = {
      {"nothing fails", {}},
      {"unminimize fails", {"unminimize"}},
      {"show fails", {"show"}},
      {"focus fails", {"focus"}},
      {"everything fails", {"unminimize", "show", "focus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<FakeApplication>();
    auto main = add_window(*app, "main");
    main->minimized = true;
    main->visible = false;
    main->failing = c.failing;
    auto other = add_window(*app, "other");

    on_second_instance(app, {"/usr/bin/zelk", "a"}, "/home/u");

    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(main->minimized, c.failing.contains("unminimize"));
    EXPECT_EQ(main->visible, !c.failing.contains("show"));
    EXPECT_EQ(main->focused, !c.failing.contains("focus"));
    EXPECT_TRUE(other->calls.empty());
  }
}

// The token changes only the last step, where focusing with it replaces the plain focus. Without a
// token, as in the test above, plain focus is used.
TEST(OnSecondInstance, PresentsTheMainWindowWithTheActivationToken) {
  auto app = std::make_shared<FakeApplication>();
  auto main = add_window(*app, "main");
  main->minimized = true;

  on_second_instance(app, {"p"}, "D", "abc");

  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus_with_activation_token"}));
  EXPECT_EQ(main->activation_tokens, std::vector<std::string>{"abc"});
  EXPECT_TRUE(main->focused);
}

TEST(OnSecondInstance, WithoutAMainWindowNothingHappens) {
  auto app = std::make_shared<FakeApplication>();
  // The label differs from main only in its capital, so this also shows that labels are matched by
  // case and that no other window is taken instead.
  auto other = add_window(*app, "Main");

  on_second_instance(app, {"p"}, "D");

  EXPECT_TRUE(other->calls.empty());
}

}  // namespace
}  // namespace zelk
