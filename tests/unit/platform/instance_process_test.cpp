// The single-instance protocol between real processes: copies of a small program that runs the
// facility over the POSIX channel, each test with a runtime folder of its own.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// Every path a test builds and the id each copy gets come from this one value, so a lock or socket
// that a test creates, locks or removes by hand is the one the copies look for.
constexpr std::string_view APP_ID = "example.zelk.desktop.proc";
// The bound for a single wait, not for a whole test. It is shorter than the 20 seconds a copy
// serves by default, so a line that does not come is reported while that copy can still be
// running.
constexpr auto LIMIT = 15'000ms;

// Copies started through one object share its runtime folder and so compete for one lock and one
// socket. A test that loops over cases makes a new object per round to keep the rounds apart.
struct Copies {
  TempDir runtime;

  // The suffixes of this path and the next must stay equal to the names the channel gives its
  // socket and its lock. Tests plant a folder, a lock or a listener under these names and would
  // otherwise miss the copies.
  std::filesystem::path socket_path() const { return runtime.path() / (std::string(APP_ID) + "-siw"); }
  std::filesystem::path lock_path() const { return runtime.path() / (std::string(APP_ID) + "-sim"); }

  Child::Options options(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                         std::filesystem::path cwd = {}) const {
    Child::Options options;
    options.argv.push_back(INSTANCE_COPY_PATH);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = std::move(env);
    // Keeps a value the caller has put in `env`, even an empty one, which is how a test starts a
    // copy without a runtime folder. The application id below is overwritten instead, so a copy
    // cannot drift away from the paths above.
    options.env.try_emplace("XDG_RUNTIME_DIR", runtime.path().string());
    options.env["ZELK_TEST_APP_ID"] = std::string(APP_ID);
    options.cwd = std::move(cwd);
    return options;
  }

  std::unique_ptr<Child> start(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                               std::filesystem::path cwd = {}) const {
    return std::make_unique<Child>(options(std::move(args), std::move(env), std::move(cwd)));
  }
};

// Undoes the line the copy prints: the first hex field is the directory and the rest are its argv.
// "handover 2f 61" gives cwd "/" and args {"a"}. Lines of another kind, such as "token ...", give
// nullopt, which lets callers notice a line they did not expect.
std::optional<Handover> parse_handover(const std::string& line) {
  const std::string prefix = "handover ";
  if (!line.starts_with(prefix)) {
    return std::nullopt;
  }
  std::vector<std::string> fields;
  std::size_t start = prefix.size();
  for (;;) {
    const std::size_t space = line.find(' ', start);
    // On the last field `space` is npos, and the huge count that results is cut off by substr at
    // the end of the line. Two spaces in a row give an empty field, which is how an empty argument
    // comes back instead of vanishing.
    fields.push_back(testing::from_hex(line.substr(start, space - start)));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  // The loop pushes a field before it can break, so front() exists even when nothing follows the
  // prefix.
  return Handover{fields.front(), std::vector<std::string>(fields.begin() + 1, fields.end())};
}

// A copy hands over its whole argv, so the program's own path comes before the arguments a test
// passed. Expected lists must be built through this function to compare equal.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), INSTANCE_COPY_PATH);
  return args;
}

// Waits for the first copy's next line and checks that it is the expected one.
void expect_line(Child& child, const std::string& expected) {
  // The fatal check guards the dereference below it. It ends only this helper, as a fatal
  // assertion returns from the function it stands in, and the calling test goes on with its next
  // statement.
  auto line = child.read_line(LIMIT);
  ASSERT_TRUE(line.has_value()) << "no line, expected " << expected;
  EXPECT_EQ(*line, expected);
}

// Waits for the first copy's next line and checks that it is a hand-over of these arguments.
void expect_handover(Child& first, const std::vector<std::string>& args) {
  // Only the arguments are compared, not the directory. A token line in front of the hand-over
  // fails the parse, so this also shows that the later copy sent no activation token.
  auto line = first.read_line(LIMIT);
  ASSERT_TRUE(line.has_value()) << "no hand-over";
  auto handover = parse_handover(*line);
  ASSERT_TRUE(handover.has_value()) << *line;
  EXPECT_EQ(handover->args, with_program(args));
}

TEST(InstanceProcesses, LaterCopyHandsOverItsDirectoryAndArgumentsAndEnds) {
  Copies copies;
  TempDir work;
  // A space and two-byte UTF-8 characters in the directory's name show that the path arrives byte
  // for byte and is not split at the space.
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
  // The first copy counts hand-overs and leaves its loop by itself after the fifth, one for each
  // case. That is what makes the "released" line at the end of the test come without a signal; a
  // case that hands over twice or not at all upsets the count.
  auto first = copies.start({}, {{"ZELK_TEST_EXPECT", std::to_string(cases.size())}});
  expect_line(*first, "locked");
  expect_line(*first, "first");

  std::vector<double> latencies_ms;
  // Each later copy is waited for before the next one starts, so the first copy's lines come in
  // the order of the cases and can be matched without searching.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto later = copies.start(c.args, {}, cwd);
    auto line = first->read_line(LIMIT);
    // Taken before the parsing and before waiting for the later copy's end, so that neither is
    // counted in the latency.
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
  // The values are sorted by now, so with five cases the index 5 / 2 = 2 picks the third, the
  // median.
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
    // The lock is held but there is no socket yet, so the later copy has spent the whole pause
    // without a peer to talk to. If the socket existed here, the test would not be exercising the
    // wait at all.
    ASSERT_FALSE(std::filesystem::exists(copies.socket_path()));
    // The file's mere existence opens the gate: the first copy looks for it every 2 ms inside
    // serve() and only then lets the real channel create its socket.
    Fd opened_gate(::open(gate.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(opened_gate);
    const auto opened = std::chrono::steady_clock::now();
    expect_line(*first, "first");
    expect_handover(*first, {"early"});
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(later->read_lines(LIMIT), std::vector<std::string>{"later"});
    std::printf("socket ready to hand-over: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count());
  }
}

// A later copy must end quietly even when its hand-over is lost. Starting a second instance beside
// the holder of the lock would be wrong, and a failing status would show as an error to whoever
// launched it, so both cases expect 0 and the single line "later".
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
    // The lock belongs to this open descriptor, so it holds until `lock` is closed at the end of
    // the round and the later copy's own attempt is refused. LOCK_NB makes a lock that is already
    // taken fail the test instead of blocking it.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    Fd listener;
    if (c.listen) {
      listener = testing::listen_at(copies.socket_path());
      ASSERT_TRUE(listener);
    }
    auto later = copies.start({"x"});
    if (c.listen) {
      pollfd entry{listener.get(), POLLIN, 0};
      // Waiting here with a limit keeps the blocking accept below from hanging the test if the
      // later copy never connects.
      ASSERT_EQ(::poll(&entry, 1, static_cast<int>(LIMIT.count())), 1);
      // The descriptor goes out of scope at the end of this block, which closes the connection
      // without an answer byte. That close is the failure the second case is about.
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
  // The 60 second connection timeout set above is far beyond LIMIT, so the first copy does not
  // drop the two stalled clients on its own while the real hand-over is under way.
  expect_line(*first, "locked");
  expect_line(*first, "first");
  Fd silent = testing::connect_to(copies.socket_path());
  Fd half = testing::connect_to(copies.socket_path());
  ASSERT_TRUE(silent);
  ASSERT_TRUE(half);
  // A frame is an 8-byte kind, a 4-byte length and the body. With the body "D\0a" that makes 15
  // bytes, so the first 13 are the full header and one byte of the body: the first copy knows that
  // two more are due and keeps waiting for them. The s suffix keeps the zero byte inside the
  // string.
  ASSERT_TRUE(testing::send_all(half.get(), testing::frame(1543, "D\0a"s).substr(0, 13)));

  auto later = copies.start({"real"});
  expect_handover(*first, {"real"});
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  // Both stalled connections are still open: the hand-over did not wait for them to end.
  EXPECT_EQ(testing::poll_answer(silent.get()), testing::AnswerState::pending);
  // Pending means neither answered nor closed, for the half-sent frame as for the silent client
  // above.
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
  // Connecting to a Unix socket on Linux needs write permission on its file, so without this the
  // other user would be stopped by the file mode and the check of the peer would not run.
  ASSERT_EQ(::chmod(copies.socket_path().c_str(), 0777), 0);

  // The child leaves through _exit on each path, so it runs no destructors and no test framework
  // code on its copies of the parent's objects, among them the running first copy and the
  // temporary folder.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The groups must go before the user: once setuid has given up root, setgroups and setgid
    // would be refused and the client would keep root's groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(10);
    Fd client = testing::connect_to(copies.socket_path());
    if (!client) _exit(11);
    // The first copy may hang up before the frame is out: that is a refusal too.
    (void)testing::send_all(client.get(), testing::frame(1543, "/\0intruder"s));
    pollfd entry{client.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5'000) != 1) _exit(13);  // neither answered nor closed
    std::uint8_t byte = 0;
    // One byte received means that the first copy answered, which is the failure. End of file or a
    // reset connection both count as a refusal.
    _exit(::recv(client.get(), &byte, 1, 0) == 1 ? 14 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no switch of user, 11: could not connect, 13: no answer and not closed, "
                                       "14: answered";

  // The first copy ignored it and still serves its own user.
  auto later = copies.start({"own"});
  // The first copy ends after one hand-over. Had it accepted the intruder's, that line would come
  // here first and the arguments would not match.
  expect_handover(*first, {"own"});
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
}

TEST(InstanceProcesses, TwentyCopiesStartedAtOnceLeaveOneRunning) {
  constexpr int COUNT = 20;
  Copies copies;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < COUNT; ++i) {
    // Which copy wins is not known beforehand, so each is told to end after 19 hand-overs, the
    // number the winner should get from the others. A lost hand-over therefore shows as a winner
    // that runs on until its serving time is over, and as a missing entry below.
    children.push_back(copies.start({"copy-" + std::to_string(i)}, {{"ZELK_TEST_EXPECT", std::to_string(COUNT - 1)}}));
  }
  std::vector<int> firsts;
  // A multiset keeps duplicates, so a hand-over delivered twice makes the comparison at the end
  // fail where a set would hide it.
  std::multiset<std::string> handed_over;
  for (int i = 0; i < COUNT; ++i) {
    SCOPED_TRACE(i);
    // The children are waited for in the order they were started, and an early one may be the
    // winner, which ends only after the rest have handed over. Hence the longer limit.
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
    // The lines between "locked", "first" and the final "released" are the hand-overs. With 19 of
    // them there are 22 lines, and k runs from 2 to 20.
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
  // The kernel drops the lock when the process dies, but a killed process removes no files. The
  // next copy therefore gets the lock and finds a socket file that nobody serves.
  crashed->kill_now();
  ASSERT_TRUE(std::filesystem::exists(copies.socket_path()));  // left behind

  auto next = copies.start();
  expect_line(*next, "locked");
  expect_line(*next, "first");
  auto later = copies.start({"after crash"});
  expect_handover(*next, {"after crash"});
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  expect_line(*next, "released");
  EXPECT_EQ(next->wait(LIMIT), std::optional<int>(0));
  // The lock and the socket went with it.
  EXPECT_FALSE(std::filesystem::exists(copies.socket_path()));
}

// ---- Under hostile local conditions ---------------------------------------------------------

// A process's resident memory in KiB.
long resident_kib(pid_t pid) {
  // The line looks like "VmRSS:     5120 kB". Cutting off the six characters of the label leaves
  // the padded number; stol skips the blanks, stops before the unit and gives 5120. A process that
  // is gone has no such file, and the answer is then -1.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Enough descriptors in this process for `count` connections, or false.
bool allow_descriptors(rlim_t count) {
  // The 64 on top of `count` leave room for what the process has open besides the connections, so
  // 4,000 connections ask for 4,064. Only the soft limit is raised, up to the hard one at most. It
  // stays raised for the rest of the process, and child processes inherit it unless they are given
  // their own.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count + 64) return true;
  if (limit.rlim_max < count + 64) return false;
  limit.rlim_cur = count + 64;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A header that names a body of the largest size and sends none of it.
std::string header_only() {
  std::string frame = testing::frame(1543, "");
  const std::uint32_t length = 1024 * 1024;
  // Writes the length over bytes 8 to 11, lowest byte first: 1,048,576 is 0x100000, so they become
  // 00 00 10 00. The cast to char keeps just the low eight bits of each shift.
  for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<char>(length >> (8 * i));
  return frame;
}

double since_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Starts a later copy that says how its messages were answered, and checks that its hand-over
// reached the first copy and was answered.
void expect_answered_hand_over(const Copies& copies, Child& first, const std::string& arg, const char* what) {
  const auto started = std::chrono::steady_clock::now();
  auto later = copies.start({arg}, {{"ZELK_TEST_REPORT_SENDS", "1"}});
  // Hand-overs of copies started before it may come first.
  std::optional<Handover> handover;
  // The arguments identify the hand-over, so each caller must pass an `arg` that no other copy on
  // this runtime folder uses. Hand-overs of other copies are read and dropped here and cannot be
  // checked afterwards.
  while (!handover || handover->args != with_program({arg})) {
    auto line = first.read_line(LIMIT);
    ASSERT_TRUE(line.has_value()) << "no hand-over of " << arg;
    handover = parse_handover(*line);
    ASSERT_TRUE(handover.has_value()) << *line;
  }
  EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  // The exact list also rules out a message with an activation token, which would add a "sent
  // 1544" line. "ok" means that the answer came back, which the first copy's line alone does not
  // prove.
  EXPECT_EQ(later->read_lines(LIMIT), (std::vector<std::string>{"sent 1543 ok", "later"}));
  std::printf("%s: hand-over answered after %.1f ms\n", what, since_ms(started));
}

TEST(InstanceHostile, HeaderOnlyConnectionsTakeNeitherMemoryNorTheEndpoint) {
  constexpr int COUNT = 4'000;
  ASSERT_TRUE(allow_descriptors(COUNT)) << "cannot hold " << COUNT << " connections here";
  Copies copies;
  // Two expected hand-overs keep the first copy alive after the single real one, so that its
  // memory can still be read with the connections open.
  auto first = copies.start({}, {{"ZELK_TEST_EXPECT", "2"}});
  expect_line(*first, "locked");
  expect_line(*first, "first");
  // Lets the start-up allocations settle, so that the idle figure is a fair base for the
  // comparison.
  std::this_thread::sleep_for(200ms);
  const long idle = resident_kib(first->pid());
  ASSERT_GT(idle, 0);

  std::vector<Fd> hostile;
  const std::string header = header_only();
  for (int i = 0; i < COUNT; ++i) {
    Fd client = testing::connect_to(copies.socket_path());
    ASSERT_TRUE(client) << "connection " << i;
    ASSERT_TRUE(testing::send_all(client.get(), header));
    // Moving the descriptor into the vector keeps the connection open. Left in `client`, it would
    // be closed at the end of the round and the first copy would have nothing to hold.
    hostile.push_back(std::move(client));
  }
  // They all stay open while the real one comes.
  expect_answered_hand_over(copies, *first, "real", "behind 4,000 header-only connections");
  const long loaded = resident_kib(first->pid());
  std::printf("first copy resident: idle %ld KiB, with the connections %ld KiB\n", idle, loaded);
  // 8 MiB over 4,000 connections is about 2 KiB each. Filling a buffer of the announced 1 MiB for
  // each would take 4,000 MiB, so the limit tells the two apart with a wide margin.
  EXPECT_LT(loaded - idle, 8 * 1024) << "KiB more than idle";
}

TEST(InstanceHostile, SilentConnectionsBeyondTheDescriptorLimitDoNotHoldUpAHandOver) {
  constexpr int COUNT = 1'100;
  ASSERT_TRUE(allow_descriptors(COUNT));
  Copies copies;
  auto options = copies.options({}, {{"ZELK_TEST_EXPECT", "1"}});
  // This process may have raised its own limit above, and the child would inherit that. The
  // explicit 1,024 is below the 1,100 clients, so the copy cannot hold them all open at the same
  // time.
  options.max_files = 1024;
  Child first(options);
  expect_line(first, "locked");
  expect_line(first, "first");
  std::vector<Fd> silent;
  for (int i = 0; i < COUNT; ++i) {
    Fd client = testing::connect_to(copies.socket_path());
    ASSERT_TRUE(client) << "connection " << i;
    silent.push_back(std::move(client));
  }
  expect_answered_hand_over(copies, first, "real", "behind 1,100 silent connections, 1,024 descriptors");
}

TEST(InstanceHostile, LockFileRemovedWhileTheFirstCopyRuns) {
  Copies copies;
  auto first = copies.start({}, {{"ZELK_TEST_EXPECT", "1"}});
  expect_line(*first, "locked");
  expect_line(*first, "first");
  // A cleaner of temporary files takes the lock file away.
  ASSERT_TRUE(std::filesystem::remove(copies.lock_path()));

  // The next copy makes a new lock file and takes it, but the running copy still serves: it
  // hands over instead of running beside it.
  auto second = copies.start({"second"});
  // A file lock belongs to the file, not to its name. The first copy still holds its lock on the
  // removed file, while a new file under the same name is free to be locked, so the lock alone no
  // longer tells the second copy that it is a later one.
  expect_handover(*first, {"second"});
  EXPECT_EQ(second->wait(LIMIT), std::optional<int>(0));
  // There is no "locked" line: the channel did not answer `first` although the new lock file was
  // free. The copy reports as any other later copy does.
  EXPECT_EQ(second->read_lines(LIMIT), std::vector<std::string>{"later"});
  expect_line(*first, "released");
  EXPECT_EQ(first->wait(LIMIT), std::optional<int>(0));

  // With the first copy gone, a launch runs as the first copy and the one after raises it.
  auto third = copies.start({}, {{"ZELK_TEST_EXPECT", "1"}});
  expect_line(*third, "locked");
  expect_line(*third, "first");
  auto fourth = copies.start({"fourth"});
  expect_handover(*third, {"fourth"});
  EXPECT_EQ(fourth->wait(LIMIT), std::optional<int>(0));
  expect_line(*third, "released");
}

// The runtime folder each copy would use cannot be; both copies say so and meet in the private
// folder under the home instead.
TEST(InstanceHostile, ARefusedRuntimeFolderGivesWayToAPrivateOne) {
  const uid_t uid = ::geteuid();
  const bool root = uid == 0;
  const passwd* nobody = ::getpwnam("nobody");
  // Must follow the naming of the channel's folder under tmp. With another name the prepared
  // obstacle would not be in the way and the copies would say nothing.
  const std::string tmp_name = std::string(APP_ID) + "-" + std::to_string(uid);
  struct Case {
    const char* name;
    bool needs_root;
    bool use_tmp;  // XDG_RUNTIME_DIR unset: the folder is <tmp>/<app id>-<uid>
    // Prepares the test folder `dir` (the tmp folder's parent, or XDG_RUNTIME_DIR itself) and
    // answers the folder to give the copies.
    std::function<std::filesystem::path(const std::filesystem::path& dir)> prepare;
    std::string said;        // part of the line on standard error
    bool read_only = false;  // the folder is an empty read-only file system
  };
  // Each entry spoils one thing and leaves the rest in order, so that the message names the reason
  // meant. The lambdas run only when their case is reached, so `nobody` is not dereferenced where
  // the user does not exist: that case needs root, and the loop skips it.
  const std::vector<Case> cases = {
      {"another user made the tmp folder", true, true,
       [&](const auto& dir) {
         const auto folder = dir / tmp_name;
         // The mode is set to 0700 as well, so that the owner is the only thing wrong with the
         // folder.
         std::filesystem::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         EXPECT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         return dir;
       },
       "belongs to another user"},
      {"the tmp folder is a symlink", false, true,
       [&](const auto& dir) {
         // The link's target is a private folder of this user and would be accepted by itself.
         // Only the link can be the reason for the refusal.
         std::filesystem::create_directory(dir / "elsewhere");
         ::chmod((dir / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(dir / "elsewhere", dir / tmp_name);
         return dir;
       },
       "is not a folder"},
      {"the tmp folder is open to everybody", false, true,
       [&](const auto& dir) {
         // The mode is set in a second step because the process's umask would take bits away from
         // a mode given at creation.
         std::filesystem::create_directory(dir / tmp_name);
         ::chmod((dir / tmp_name).c_str(), 0777);
         return dir;
       },
       "is open to other users"},
      {"the tmp folder is a file", false, true,
       [&](const auto& dir) {
         Fd file(::open((dir / tmp_name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         return dir;
       },
       "is not a folder"},
      {"the tmp folder is on a read-only file system", true, true, [&](const auto& dir) { return dir; },
       "Read-only file system", true},
      {"the socket's name is taken by a folder", false, false,
       [&](const auto& dir) {
         // Here the runtime folder itself is fine and only a name inside it is taken, so the copy
         // has to give way at a later step than in the cases before.
         std::filesystem::create_directory(dir / (std::string(APP_ID) + "-siw"));
         return dir;
       },
       "is not a socket"},
      {"the lock's name is taken by a folder", false, false,
       [&](const auto& dir) {
         std::filesystem::create_directory(dir / (std::string(APP_ID) + "-sim"));
         return dir;
       },
       "-sim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && (!root || nobody == nullptr)) {
      // A skip through the framework would leave the whole test and drop the remaining cases, so
      // the case is only mentioned and passed over.
      std::printf("skipped without root: %s\n", c.name);
      continue;
    }
    Copies copies;
    TempDir home;
    const auto dir = copies.runtime.path() / "test";
    std::filesystem::create_directory(dir);
    const auto folder = c.prepare(dir);
    // Both copies of a round must be started through this function. They meet only if they find
    // the same obstacle and fall back under the same home. The folder variables are set after
    // options(), which has already filled in the plain runtime folder.
    auto start = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
      env["HOME"] = home.path().string();
      auto options = copies.options(std::move(args), std::move(env));
      options.stderr_too = true;
      if (c.read_only) {
        options.read_only_folder = folder;
      }
      if (c.use_tmp) {
        options.env["XDG_RUNTIME_DIR"] = "";
        options.env["ZELK_TEST_TMP"] = folder.string();
      } else {
        options.env["XDG_RUNTIME_DIR"] = folder.string();
      }
      return std::make_unique<Child>(options);
    };
    const auto fallback = home.path() / ".cache" / std::string(APP_ID) / "instance";
    auto first = start({}, {{"ZELK_TEST_EXPECT", "1"}});
    // Standard error comes in the same stream of lines. The folder is settled before the lock is
    // reported, so the complaint is the first line and "locked" follows it.
    auto said = first->read_line(LIMIT);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find(c.said), std::string::npos) << *said;
    EXPECT_NE(said->find("using " + fallback.string() + " instead"), std::string::npos) << *said;
    expect_line(*first, "locked");
    expect_line(*first, "first");

    auto later = start({"later"}, {});
    expect_handover(*first, {"later"});
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    const auto lines = later->read_lines(LIMIT);
    ASSERT_EQ(lines.size(), 2U);
    // The same line word for word shows that the later copy met the same obstacle and chose the
    // same folder.
    EXPECT_EQ(lines[0], *said);
    EXPECT_EQ(lines[1], "later");
    expect_line(*first, "released");
    struct stat status{};
    ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
    // The mask removes the file type and leaves the permission bits. Exactly 0700 is required,
    // since the folder holds the lock and the socket and must be closed to other users.
    EXPECT_EQ(status.st_mode & 07777, 0700U);
  }
}

// A folder so deep that its socket's path is too long for a Unix socket address still holds the
// lock and the hand-over, whether it is the runtime folder or, with no runtime folder, the
// private one under a deep home.
TEST(InstanceProcesses, AFolderTooDeepForASocketAddressStillHoldsTheLock) {
  const uid_t uid = ::geteuid();
  struct Case {
    const char* name;
    bool runtime_folder;  // the deep folder is XDG_RUNTIME_DIR; otherwise the home is deep
  };
  for (const Case& c : {Case{"the runtime folder", true}, Case{"the home, without a runtime folder", false}}) {
    SCOPED_TRACE(c.name);
    Copies copies;
    TempDir home_parent;
    const auto deep =
        (c.runtime_folder ? copies.runtime.path() : home_parent.path()) / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    const auto tmp = copies.runtime.path() / "tmp";
    std::filesystem::create_directory(tmp);
    auto start = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
      // These values are set before options() is called, which keeps a runtime folder that is
      // already there.
      if (c.runtime_folder) {
        env["XDG_RUNTIME_DIR"] = deep.string();
        env["HOME"] = home_parent.path().string();
      } else {
        // No runtime folder, and the one in the tmp folder is refused: the home's is left.
        env["XDG_RUNTIME_DIR"] = "";
        env["ZELK_TEST_TMP"] = tmp.string();
        env["HOME"] = deep.string();
      }
      auto options = copies.options(std::move(args), std::move(env));
      options.stderr_too = true;
      return std::make_unique<Child>(options);
    };
    if (!c.runtime_folder) {
      const auto refused = tmp / (std::string(APP_ID) + "-" + std::to_string(uid));
      // Open to everybody once its mode is set below, so the copies refuse it. It must be in place
      // before the first copy starts, or that copy would make a good folder there and never reach
      // the home.
      std::filesystem::create_directory(refused);
      ::chmod(refused.c_str(), 0777);
    }
    const auto folder = c.runtime_folder ? deep : deep / ".cache" / std::string(APP_ID) / "instance";
    const auto socket = folder / (std::string(APP_ID) + "-siw");
    // Checks the premise. The two 60-letter folders and their slashes alone are 122 characters,
    // while sun_path has 108 on Linux. Equal length is already too long, as no room is left for
    // the closing zero byte.
    ASSERT_GE(socket.native().size(), sizeof(sockaddr_un::sun_path));

    auto first = start({}, {{"ZELK_TEST_EXPECT", "1"}});
    // Only the case without a runtime folder starts with a complaint. With the deep runtime folder
    // the next line has to be "locked", so depth alone does not make the copy give that folder up.
    if (!c.runtime_folder) {
      auto said = first->read_line(LIMIT);
      ASSERT_TRUE(said.has_value());
      EXPECT_NE(said->find("using " + folder.string() + " instead"), std::string::npos) << *said;
    }
    expect_line(*first, "locked");
    expect_line(*first, "first");
    struct stat status{};
    // An ordinary path may be far longer than a socket address, so the file can be looked up by
    // its full name. This shows that the socket was not put somewhere else with a shorter path.
    ASSERT_EQ(::lstat(socket.c_str(), &status), 0) << "the socket is in its folder";
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    auto later = start({"later"}, {});
    expect_handover(*first, {"later"});
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    const auto lines = later->read_lines(LIMIT);
    // In the case of the deep home the later copy may complain about the tmp folder first, so only
    // its last line is fixed.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "later");
    expect_line(*first, "released");
    EXPECT_EQ(first->wait(LIMIT), std::optional<int>(0));
  }
}

// With XDG_RUNTIME_DIR on a folder that others can write to, another user's process holds the
// lock and serves the socket: a later copy hands it nothing, not even its activation token.
TEST(InstanceHostile, AServerOfAnotherUserReceivesNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a server as another user";
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Copies copies;
  const auto shared = copies.runtime.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(copies.runtime.path().c_str(), 0755), 0);
  // The other user needs to pass through the parent folder and to create the lock and the socket
  // in this one.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const auto lock_path = shared / (std::string(APP_ID) + "-sim");
  const auto socket_path = shared / (std::string(APP_ID) + "-siw");

  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  int stop[2];  // the server ends when the test closes its end
  // Close-on-exec matters here: the copy started later would otherwise inherit the writing end,
  // and the server would not see the test close it.
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  Fd stop_read(stop[0]);
  Fd stop_write(stop[1]);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // The other user: lock, socket, and every byte it is sent counted.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(10);
    ::umask(0);
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) _exit(11);
    Fd listener = testing::listen_at(socket_path);
    if (!listener) _exit(12);
    // The fork gave the server its own copy of the writing end. As long as that is open, closing
    // the parent's would not wake the poll below.
    stop_write.reset();
    (void)!::write(report_write.get(), "R", 1);
    long received = 0;
    for (;;) {
      pollfd entries[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      // `revents` is tested as a whole because a closed pipe is reported as a hang-up, not as
      // data. The time limit ends the server even if the test goes away without closing the pipe.
      if (::poll(entries, 2, 20'000) <= 0 || entries[1].revents != 0) break;
      Fd client(::accept(listener.get(), nullptr, nullptr));
      char buffer[4096];
      pollfd data{client.get(), POLLIN, 0};
      // Reads until the client closes or is silent for half a second, then answers as a real first
      // copy does. A later copy that did not check whom it talks to would thus see a hand-over
      // that worked, and its bytes would be in the count.
      while (::poll(&data, 1, 500) == 1) {
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += n;
      }
      const std::uint8_t answer = 1;
      (void)::send(client.get(), &answer, 1, MSG_NOSIGNAL);
    }
    const std::string text = std::to_string(received) + "\n";
    (void)!::write(report_write.get(), text.data(), text.size());
    _exit(0);
  }
  // Without this the parent would hold a writing end itself, and its reads would block for ever
  // instead of seeing the end of the pipe if the server died early.
  report_write.reset();
  stop_read.reset();
  char ready = 0;
  ASSERT_EQ(::read(report_read.get(), &ready, 1), 1) << "the other user's server did not start";

  auto options = copies.options({"secret-argument"},
                                {{"XDG_RUNTIME_DIR", shared.string()}, {"XDG_ACTIVATION_TOKEN", "secret-token"}});
  options.stderr_too = true;
  Child later(options);
  EXPECT_EQ(later.wait(LIMIT), std::optional<int>(0));
  const auto lines = later.read_lines(LIMIT);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "later");
  EXPECT_NE(lines.front().find("is served by another user's process"), std::string::npos) << lines.front();

  // Has to come before the count is read: the server writes it only after leaving its loop, which
  // this close brings about.
  stop_write.reset();
  std::string counted;
  char byte = 0;
  while (::read(report_read.get(), &byte, 1) == 1 && byte != '\n') counted += byte;
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no switch of user, 11: no lock, 12: no socket";
  // The comparison is with the text "0", so a server that ended without reporting, which leaves
  // `counted` empty, fails as well.
  EXPECT_EQ(counted, "0") << "bytes the other user's server received";
}

TEST(InstanceHostile, FirstCopyKilledWhileLaterCopiesStartLeavesExactlyOneRunning) {
  constexpr int COUNT = 19;
  struct Case {
    const char* name;
    bool serving;  // killed while the later copies wait for its answer; otherwise before it serves
  };
  for (const Case c : {Case{"killed before it serves", false}, Case{"killed while copies wait for its answer", true}}) {
    SCOPED_TRACE(c.name);
    Copies copies;
    TempDir gates;
    // 100 hand-overs are more than this test can bring about, so the surviving copy does not end
    // by its count. Its 30 seconds of serving also outlast the 20 seconds in which the others must
    // be gone.
    std::map<std::string, std::string> env = {{"ZELK_TEST_EXPECT", "100"}, {"ZELK_TEST_SERVE_MS", "30000"}};
    // This file is never created, so the first copy stays inside serve(), with the lock held and
    // no socket, until it is killed.
    if (!c.serving) env["ZELK_TEST_SERVE_GATE"] = (gates.path() / "never").string();
    auto first = copies.start({}, env);
    expect_line(*first, "locked");
    if (c.serving) {
      // The copy is serving before it is stopped. Its socket then still takes connections, since
      // the kernel queues them, but nobody reads them, and the later copies are left waiting for
      // an answer.
      expect_line(*first, "first");
      ::kill(first->pid(), SIGSTOP);
    }
    std::vector<std::unique_ptr<Child>> later;
    for (int i = 0; i < COUNT; ++i) {
      later.push_back(
          copies.start({"copy-" + std::to_string(i)}, {{"ZELK_TEST_EXPECT", "100"}, {"ZELK_TEST_SERVE_MS", "30000"}}));
    }
    // Gives the later copies time to find the lock taken and begin to wait, so that the kill
    // reaches them in the middle of it.
    std::this_thread::sleep_for(300ms);
    first->kill_now();

    // All but one end with 0; the one left took the lock and serves the rest.
    const auto still_running = [&] {
      std::vector<int> running;
      for (int i = 0; i < COUNT; ++i) {
        // A zero wait only asks: no value means that the copy still runs. This is called again and
        // again on the same children, so wait() must go on giving the status of one that has
        // already ended.
        if (const auto status = later[i]->wait(0ms); !status) {
          running.push_back(i);
        } else {
          EXPECT_EQ(*status, 0) << i;
        }
      }
      return running;
    };
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (still_running().size() > 1 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);  // and it stays that way
    const std::vector<int> running = still_running();
    ASSERT_EQ(running.size(), 1U);
    Child& survivor = *later[running[0]];
    // The survivor's output has not been read so far. These two lines come first, and the
    // hand-overs of the other copies that follow them are skipped by the next call.
    expect_line(survivor, "locked");
    expect_line(survivor, "first");
    expect_answered_hand_over(copies, survivor, "after", c.name);
  }
}

TEST(InstanceActivation, TheLaterCopysTokenReachesTheFirstCopyWithItsHandOver) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"Wayland activation token", {{"XDG_ACTIVATION_TOKEN", "abc"}}, "abc"},
      {"X11 startup id",
       {{"DESKTOP_STARTUP_ID", "launcher-42-host-zelk_TIME12345"}},
       "launcher-42-host-zelk_TIME12345"},
      {"both: the Wayland token", {{"XDG_ACTIVATION_TOKEN", "wl"}, {"DESKTOP_STARTUP_ID", "x11"}}, "wl"},
      {"empty", {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  Copies copies;
  // The count goes by hand-overs, not by lines, so the token lines do not bring the end nearer and
  // one hand-over for each case is right.
  auto first = copies.start({}, {{"ZELK_TEST_EXPECT", std::to_string(cases.size())}});
  expect_line(*first, "locked");
  expect_line(*first, "first");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // A test run from a desktop session may have these variables set. An empty value counts as no
    // token, as the "empty" case checks, and a value given by the case itself is kept.
    env.try_emplace("XDG_ACTIVATION_TOKEN", "");
    env.try_emplace("DESKTOP_STARTUP_ID", "");
    auto later = copies.start({c.name}, env);
    auto line = first->read_line(LIMIT);
    ASSERT_TRUE(line.has_value());
    // The first copy prints the token before the hand-over it came with. For a case without a
    // token the first line must already parse as a hand-over, so a token left over from the case
    // before would fail here.
    if (c.token) {
      EXPECT_EQ(*line, "token " + testing::to_hex(*c.token));
      line = first->read_line(LIMIT);
      ASSERT_TRUE(line.has_value());
    }
    auto handover = parse_handover(*line);
    ASSERT_TRUE(handover.has_value()) << *line;
    EXPECT_EQ(handover->args, with_program({c.name}));
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
  }
  expect_line(*first, "released");
}

// A copy of an earlier version knows one message per connection and only the hand-over's kinds:
// it answers the token's message and ignores it, and it sends no token.
TEST(InstanceActivation, OldAndNewCopiesStillHandOverToEachOther) {
  {
    SCOPED_TRACE("new later copy, old first copy");
    Copies copies;
    Fd lock(::open(copies.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    Fd listener = testing::listen_at(copies.socket_path());
    ASSERT_TRUE(listener);
    // The test plays the old first copy itself, with the lock and a bare listener, because the
    // messages as sent are what has to stay compatible.
    auto later = copies.start({"x|y"}, {{"XDG_ACTIVATION_TOKEN", "abc"}, {"ZELK_TEST_REPORT_SENDS", "1"}});
    std::vector<std::pair<std::uint64_t, std::string>> frames;
    // One connection for each message. `client` closes at the end of the round, as an old copy
    // does after its one message.
    for (int i = 0; i < 2; ++i) {
      pollfd entry{listener.get(), POLLIN, 0};
      ASSERT_EQ(::poll(&entry, 1, static_cast<int>(LIMIT.count())), 1);
      Fd client(::accept(listener.get(), nullptr, nullptr));
      std::string bytes;
      char buffer[4096];
      const auto length = [&] {
        // Uses the low two of the four length bytes, enough for bodies below 65,536. For "abc"
        // they are 3 and 0, which gives 3 and a whole frame of 12 + 3 = 15 bytes.
        return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[8]) | static_cast<std::uint8_t>(bytes[9]) << 8);
      };
      // The first test must stay in front: it keeps length() from reading bytes 8 and 9 before the
      // header has arrived.
      while (bytes.size() < 12 || bytes.size() < 12 + length()) {
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      std::uint64_t kind = 0;
      // The kind is sent lowest byte first. 1544 arrives as 08 06 and six zeros, and 8 + 6 * 256 =
      // 1544.
      for (int k = 0; k < 8; ++k) kind |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[k])) << (8 * k);
      frames.emplace_back(kind, bytes.substr(12));
      const std::uint8_t answer = 1;
      ASSERT_EQ(::send(client.get(), &answer, 1, MSG_NOSIGNAL), 1);
    }
    ASSERT_EQ(frames.size(), 2U);
    // The token has to come before the hand-over, so that the first copy has it when the hand-over
    // reaches its callback.
    EXPECT_EQ(frames[0], (std::pair<std::uint64_t, std::string>{1544, "abc"}));
    EXPECT_EQ(frames[1].first, 1543U);
    auto handover = decode_handover(frames[1].first, reinterpret_cast<const std::uint8_t*>(frames[1].second.data()),
                                    frames[1].second.size());
    ASSERT_TRUE(handover.has_value());
    EXPECT_EQ(handover->args, with_program({"x|y"}));
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(later->read_lines(LIMIT), (std::vector<std::string>{"sent 1544 ok", "sent 1543 ok", "later"}));
  }
  {
    SCOPED_TRACE("old later copy, new first copy");
    Copies copies;
    auto first = copies.start({}, {{"ZELK_TEST_EXPECT", "1"}});
    expect_line(*first, "locked");
    expect_line(*first, "first");
    Fd client = testing::connect_to(copies.socket_path());
    ASSERT_TRUE(client);
    // The body is the directory and the arguments with a zero byte between them and none at the
    // end. Nothing of kind 1544 goes before it, which is all that sets an old copy apart here.
    ASSERT_TRUE(testing::send_all(client.get(), testing::frame(1543, "D\0/old/zelk\0a"s)));
    EXPECT_EQ(testing::read_answer(client.get(), LIMIT), std::optional<std::uint8_t>(1));
    auto line = first->read_line(LIMIT);
    ASSERT_TRUE(line.has_value());
    auto handover = parse_handover(*line);
    ASSERT_TRUE(handover.has_value()) << *line;
    // The program's path is the one in the hand-written frame, so with_program() is not used.
    EXPECT_EQ(handover->args, (std::vector<std::string>{"/old/zelk", "a"}));
    expect_line(*first, "released");
  }
}

}  // namespace
}  // namespace zelk
