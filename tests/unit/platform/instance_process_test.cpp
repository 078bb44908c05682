// The single-instance protocol between real processes: copies of a small program that runs the
// facility over the POSIX channel, each test with a runtime folder of its own.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instance/instance.h"
#include "instance_test_support.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Child;
using testing::Fd;
using testing::TempDir;

constexpr std::string_view APP_ID = "example.zelk.desktop.proc";
constexpr auto LIMIT = 15'000ms;

struct Copies {
  TempDir runtime;

  std::filesystem::path socket_path() const { return runtime.path() / (std::string(APP_ID) + "-siw"); }
  std::filesystem::path lock_path() const { return runtime.path() / (std::string(APP_ID) + "-sim"); }

  std::unique_ptr<Child> start(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                               std::filesystem::path cwd = {}) const {
    Child::Options options;
    options.argv.push_back(INSTANCE_COPY_PATH);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.env["XDG_RUNTIME_DIR"] = runtime.path().string();
    options.env["ZELK_TEST_APP_ID"] = std::string(APP_ID);
    options.cwd = std::move(cwd);
    return std::make_unique<Child>(options);
  }
};

std::optional<Handover> parse_handover(const std::string& line) {
  const std::string prefix = "handover ";
  if (!line.starts_with(prefix)) {
    return std::nullopt;
  }
  std::vector<std::string> fields;
  std::size_t start = prefix.size();
  for (;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(testing::from_hex(line.substr(start, space - start)));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return Handover{fields.front(), std::vector<std::string>(fields.begin() + 1, fields.end())};
}

std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), INSTANCE_COPY_PATH);
  return args;
}

// Waits for the first copy's next line and checks that it is the expected one.
void expect_line(Child& child, const std::string& expected) {
  auto line = child.read_line(LIMIT);
  ASSERT_TRUE(line.has_value()) << "no line, expected " << expected;
  EXPECT_EQ(*line, expected);
}

TEST(InstanceProcesses, LaterCopyHandsOverItsDirectoryAndArgumentsAndEnds) {
  Copies copies;
  TempDir work;
  const auto cwd = work.path() / "dossier \xC3\xA9t\xC3\xA9";
  std::filesystem::create_directory(cwd);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"two arguments", {"a", "b"}},
      {"no arguments", {}},
      {"empty argument", {"", "b"}},
      {"vertical bar and spaces", {"x|y", "with space", "--flag=1"}},
      {"non-ASCII", {"\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}},
  };
  auto first = copies.start({}, {{"ZELK_TEST_EXPECT", std::to_string(cases.size())}});
  expect_line(*first, "locked");
  expect_line(*first, "first");

  std::vector<double> latencies_ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto later = copies.start(c.args, {}, cwd);
    auto line = first->read_line(LIMIT);
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(line.has_value());
    auto handover = parse_handover(*line);
    ASSERT_TRUE(handover.has_value()) << *line;
    EXPECT_EQ(handover->cwd, cwd.string());
    EXPECT_EQ(handover->args, with_program(c.args));
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(later->read_lines(LIMIT), std::vector<std::string>{"later"});
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(arrived - later->started()).count());
  }
  expect_line(*first, "released");
  EXPECT_EQ(first->wait(LIMIT), std::optional<int>(0));
  // Not a limit, a measurement: from starting the later copy to the first copy's callback.
  std::sort(latencies_ms.begin(), latencies_ms.end());
  std::printf("hand-over latency: min %.1f ms, median %.1f ms, max %.1f ms\n", latencies_ms.front(),
              latencies_ms[latencies_ms.size() / 2], latencies_ms.back());
}

TEST(InstanceProcesses, LaterCopyWaitsForAFirstCopyThatIsStillStarting) {
  // How long the first copy stays between taking the lock and serving, well inside the later
  // copy's second of looks.
  for (auto starting : {100ms, 600ms}) {
    SCOPED_TRACE(starting.count());
    Copies copies;
    TempDir gates;
    const auto gate = gates.path() / "serve";
    auto first = copies.start({}, {{"ZELK_TEST_SERVE_GATE", gate.string()}});
    expect_line(*first, "locked");
    auto later = copies.start({"early"});
    std::this_thread::sleep_for(starting);
    ASSERT_FALSE(std::filesystem::exists(copies.socket_path()));
    Fd opened_gate(::open(gate.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(opened_gate);
    const auto opened = std::chrono::steady_clock::now();
    expect_line(*first, "first");
    auto line = first->read_line(LIMIT);
    ASSERT_TRUE(line.has_value());
    auto handover = parse_handover(*line);
    ASSERT_TRUE(handover.has_value()) << *line;
    EXPECT_EQ(handover->args, with_program({"early"}));
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(later->read_lines(LIMIT), std::vector<std::string>{"later"});
    std::printf("socket ready to hand-over: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count());
  }
}

TEST(InstanceProcesses, LaterCopyEndsWithStatusZeroWhenTheHandOverFails) {
  struct Case {
    const char* name;
    bool listen;  // a socket that accepts the connection and closes it unanswered
  };
  for (const Case c : {Case{"lock held, nobody serves", false}, Case{"first copy hangs up unanswered", true}}) {
    SCOPED_TRACE(c.name);
    Copies copies;
    // This test process is "the first copy": it holds the lock itself.
    Fd lock(::open(copies.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    Fd listener;
    if (c.listen) {
      listener = testing::listen_at(copies.socket_path());
      ASSERT_TRUE(listener);
    }
    auto later = copies.start({"x"});
    if (c.listen) {
      pollfd entry{listener.get(), POLLIN, 0};
      ASSERT_EQ(::poll(&entry, 1, static_cast<int>(LIMIT.count())), 1);
      Fd accepted(::accept(listener.get(), nullptr, nullptr));
      ASSERT_TRUE(accepted);
    }
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(later->read_lines(LIMIT), std::vector<std::string>{"later"});
  }
}

TEST(InstanceProcesses, SilentClientsDoNotDelayARealHandOver) {
  Copies copies;
  // It stays up after the real hand-over, so that the stalled connections could still be open.
  auto first = copies.start({}, {{"ZELK_TEST_CONNECTION_TIMEOUT_MS", "60000"}, {"ZELK_TEST_EXPECT", "2"}});
  expect_line(*first, "locked");
  expect_line(*first, "first");
  Fd silent = testing::connect_to(copies.socket_path());
  Fd half = testing::connect_to(copies.socket_path());
  ASSERT_TRUE(silent);
  ASSERT_TRUE(half);
  ASSERT_TRUE(testing::send_all(half.get(), testing::frame(1543, "D\0a"s).substr(0, 13)));

  auto later = copies.start({"real"});
  auto line = first->read_line(LIMIT);
  ASSERT_TRUE(line.has_value());
  auto handover = parse_handover(*line);
  ASSERT_TRUE(handover.has_value()) << *line;
  EXPECT_EQ(handover->args, with_program({"real"}));
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  // Both stalled connections are still open: the hand-over did not wait for them to end.
  EXPECT_EQ(testing::poll_answer(silent.get()), testing::AnswerState::pending);
  EXPECT_EQ(testing::poll_answer(half.get()), testing::AnswerState::pending);
}

TEST(InstanceProcesses, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a client as another user";
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Copies copies;
  // Only for this test: let the other user reach the socket, so that the peer check is what
  // stands in its way.
  ASSERT_EQ(::chmod(copies.runtime.path().c_str(), 0711), 0);
  auto first = copies.start();
  expect_line(*first, "locked");
  expect_line(*first, "first");
  ASSERT_EQ(::chmod(copies.socket_path().c_str(), 0777), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(10);
    Fd client = testing::connect_to(copies.socket_path());
    if (!client) _exit(11);
    // The first copy may hang up before the frame is out: that is a refusal too.
    (void)testing::send_all(client.get(), testing::frame(1543, "/\0intruder"s));
    pollfd entry{client.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5'000) != 1) _exit(13);  // neither answered nor closed
    std::uint8_t byte = 0;
    _exit(::recv(client.get(), &byte, 1, 0) == 1 ? 14 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no switch of user, 11: could not connect, 13: no answer and not closed, "
                                       "14: answered";

  // The first copy ignored it and still serves its own user.
  auto later = copies.start({"own"});
  auto line = first->read_line(LIMIT);
  ASSERT_TRUE(line.has_value());
  auto handover = parse_handover(*line);
  ASSERT_TRUE(handover.has_value()) << *line;
  EXPECT_EQ(handover->args, with_program({"own"}));
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
}

TEST(InstanceProcesses, TwentyCopiesStartedAtOnceLeaveOneRunning) {
  constexpr int COUNT = 20;
  Copies copies;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < COUNT; ++i) {
    children.push_back(copies.start({"copy-" + std::to_string(i)}, {{"ZELK_TEST_EXPECT", std::to_string(COUNT - 1)}}));
  }
  std::vector<int> firsts;
  std::multiset<std::string> handed_over;
  for (int i = 0; i < COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i]->wait(30'000ms), std::optional<int>(0));
    const std::vector<std::string> lines = children[i]->read_lines(LIMIT);
    if (lines == std::vector<std::string>{"later"}) {
      continue;
    }
    firsts.push_back(i);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "locked");
    EXPECT_EQ(lines[1], "first");
    EXPECT_EQ(lines.back(), "released");
    for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
      auto handover = parse_handover(lines[k]);
      ASSERT_TRUE(handover.has_value()) << lines[k];
      ASSERT_EQ(handover->args.size(), 2U);
      handed_over.insert(handover->args[1]);
    }
  }
  ASSERT_EQ(firsts.size(), 1U);
  std::multiset<std::string> expected;
  for (int i = 0; i < COUNT; ++i) {
    if (i != firsts[0]) expected.insert("copy-" + std::to_string(i));
  }
  EXPECT_EQ(handed_over, expected);
}

TEST(InstanceProcesses, CopyAfterACrashBecomesTheFirstAndReplacesTheStaleSocket) {
  Copies copies;
  auto crashed = copies.start();
  expect_line(*crashed, "locked");
  expect_line(*crashed, "first");
  crashed->kill_now();
  ASSERT_TRUE(std::filesystem::exists(copies.socket_path()));  // left behind

  auto next = copies.start();
  expect_line(*next, "locked");
  expect_line(*next, "first");
  auto later = copies.start({"after crash"});
  auto line = next->read_line(LIMIT);
  ASSERT_TRUE(line.has_value());
  auto handover = parse_handover(*line);
  ASSERT_TRUE(handover.has_value()) << *line;
  EXPECT_EQ(handover->args, with_program({"after crash"}));
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  expect_line(*next, "released");
  EXPECT_EQ(next->wait(LIMIT), std::optional<int>(0));
  // The lock and the socket went with it.
  EXPECT_FALSE(std::filesystem::exists(copies.socket_path()));
}

}  // namespace
}  // namespace zelk
