// The Linux instance channel inside one process: the runtime folder's rules, the lock, and the
// served socket driven by raw clients, with the serving side on a private main context.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance_test_support.h"
#include "platform/linux/instance_channel.h"

namespace zelk::linux_os {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using zelk::testing::Fd;
using zelk::testing::frame;
using zelk::testing::TempDir;

constexpr std::string_view APP_ID = "example.zelk.desktop.test";

struct Received {
  std::uint64_t kind;
  std::string bytes;
};

// A channel whose runtime folder is a test folder, serving on a context of its own.
struct Served {
  GMainContext* context = g_main_context_new();
  std::vector<Received> received;
  std::unique_ptr<InstanceChannel> channel;

  explicit Served(const std::filesystem::path& dir, std::chrono::milliseconds connection_timeout = 10'000ms,
                  std::size_t max_connections = MAX_SERVED_CONNECTIONS) {
    channel = make_channel(dir, context, connection_timeout, max_connections);
  }
  ~Served() {
    channel.reset();
    g_main_context_unref(context);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  static std::unique_ptr<InstanceChannel> make_channel(const std::filesystem::path& dir, GMainContext* context,
                                                       std::chrono::milliseconds connection_timeout = 10'000ms,
                                                       std::size_t max_connections = MAX_SERVED_CONNECTIONS) {
    LinuxInstanceOptions options;
    options.runtime_dir = [dir](std::string_view) -> Result<std::filesystem::path> { return dir; };
    options.fallback_dir = [](std::string_view) -> Result<std::filesystem::path> {
      return fail(ErrorCode::not_found, "no fallback in this test");
    };
    options.report = [](const std::string&) {};
    options.context = context;
    options.connection_timeout = connection_timeout;
    options.max_connections = max_connections;
    return create_linux_instance_channel(std::move(options));
  }

  void start() {
    auto role = channel->acquire_lock(APP_ID);
    ASSERT_TRUE(role.has_value()) << role.error().message;
    ASSERT_EQ(*role, InstanceRole::first);
    auto served = channel->serve([this](std::uint64_t kind, std::span<const std::uint8_t> bytes) {
      received.push_back({kind, std::string(bytes.begin(), bytes.end())});
    });
    ASSERT_TRUE(served.has_value()) << served.error().message;
  }

  // Runs the context until `done` holds or the time is up.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = 5'000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      g_main_context_iteration(context, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

void make_dir(const std::filesystem::path& dir, mode_t mode) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

std::optional<InstanceRole> role(const Result<InstanceRole>& result) {
  return result ? std::optional(*result) : std::nullopt;
}

std::filesystem::path socket_path(const std::filesystem::path& dir) { return dir / (std::string(APP_ID) + "-siw"); }

// A sender's whole frame, sent now, is delivered and answered whatever else is connected.
void expect_answered(Served& running, const std::filesystem::path& dir) {
  Fd real = zelk::testing::connect_to(socket_path(dir));
  ASSERT_TRUE(real);
  ASSERT_TRUE(zelk::testing::send_all(real.get(), frame(1543, "D\0p"s)));
  ASSERT_TRUE(running.pump_until([&] { return !running.received.empty(); }));
  EXPECT_EQ(running.received.back().bytes, "D\0p"s);
  EXPECT_EQ(zelk::testing::read_answer(real.get(), 2'000ms), std::optional<std::uint8_t>(1));
}

TEST(InstanceRuntimeDir, XdgRuntimeDirOrAPrivateFolderUnderTheParent) {
  TempDir parent;
  const uid_t uid = ::geteuid();
  const std::filesystem::path fallback = parent.path() / (std::string(APP_ID) + "-" + std::to_string(uid));
  struct Case {
    const char* name;
    const char* xdg;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {"absolute XDG_RUNTIME_DIR is taken as it is", "/run/user/4242", "/run/user/4242"},
      {"unset", nullptr, fallback},
      {"empty", "", fallback},
      {"relative is ignored", "run/user", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fallback);
    auto dir = prepare_runtime_dir(c.xdg, parent.path(), APP_ID, uid);
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    EXPECT_EQ(*dir, c.expected);
    if (c.expected == fallback) {
      struct stat status{};
      ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0700U);
      EXPECT_EQ(status.st_uid, uid);
      // A second start finds the folder it made and accepts it.
      auto again = prepare_runtime_dir(c.xdg, parent.path(), APP_ID, uid);
      ASSERT_TRUE(again.has_value()) << again.error().message;
      EXPECT_EQ(*again, fallback);
    } else {
      EXPECT_FALSE(std::filesystem::exists(fallback));
    }
  }
}

TEST(InstanceRuntimeDir, RefusesAFolderThatIsNotPrivatelyOurs) {
  const uid_t uid = ::geteuid();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir, const std::filesystem::path& parent)> prepare;
    uid_t owner;
  };
  const std::vector<Case> cases = {
      {"readable by others", [](const auto& dir, const auto&) { make_dir(dir, 0755); }, uid},
      {"group-writable", [](const auto& dir, const auto&) { make_dir(dir, 0770); }, uid},
      {"sticky", [](const auto& dir, const auto&) { make_dir(dir, 01700); }, uid},
      {"a symlink to a good folder",
       [](const auto& dir, const auto& parent) {
         const auto target = parent / "target";
         make_dir(target, 0700);
         std::filesystem::create_directory_symlink(target, dir);
       },
       uid},
      {"a plain file", [](const auto& dir, const auto&) { Fd file(::open(dir.c_str(), O_CREAT | O_WRONLY, 0700)); },
       uid},
      // The folder is ours, so it belongs to another user as seen from this uid.
      {"another user's", [](const auto& dir, const auto&) { make_dir(dir, 0700); }, uid + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const auto dir = parent.path() / (std::string(APP_ID) + "-" + std::to_string(c.owner));
    c.prepare(dir, parent.path());
    auto result = prepare_runtime_dir(nullptr, parent.path(), APP_ID, c.owner);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::refused) << result.error().message;
  }
}

TEST(InstanceLock, OneHolderAtATime) {
  TempDir dir;
  auto first = Served::make_channel(dir.path(), nullptr);
  auto second = Served::make_channel(dir.path(), nullptr);

  EXPECT_EQ(role(first->acquire_lock(APP_ID)), InstanceRole::first);
  EXPECT_EQ(role(second->acquire_lock(APP_ID)), InstanceRole::later);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / (std::string(APP_ID) + "-sim")));

  first->release();
  first->release();  // twice is harmless
  auto third = Served::make_channel(dir.path(), nullptr);
  EXPECT_EQ(role(third->acquire_lock(APP_ID)), InstanceRole::first);
  // Another application's lock is another lock.
  EXPECT_EQ(role(second->acquire_lock("example.other")), InstanceRole::first);
}

TEST(InstanceLock, ProgramsTheFirstCopyStartsDoNotInheritTheLockOrTheSocket) {
  TempDir dir;
  Served running(dir.path());
  running.start();
  // A program started from the first copy (a browser, say) that outlives it.
  testing::Child child(testing::Child::Options{{"/bin/sleep", "30"}, {}, {}, {}});
  const std::string proc = "/proc/" + std::to_string(child.pid());
  const auto end = std::chrono::steady_clock::now() + 5s;
  // Until the program runs and sleeps: by then its exec has closed whatever it was not to keep.
  auto asleep = [&] {
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error).filename() != "sleep") return false;
    std::ifstream stat(proc + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "S";
  };
  while (!asleep()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(1ms);
  }
  running.channel->release();

  auto next = Served::make_channel(dir.path(), nullptr);
  EXPECT_EQ(role(next->acquire_lock(APP_ID)), InstanceRole::first);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    const auto target = std::filesystem::read_symlink(entry.path()).string();
    EXPECT_EQ(target.find(std::string(APP_ID)), std::string::npos) << target;
    EXPECT_EQ(target.find("socket:"), std::string::npos) << target;
  }
}

TEST(InstanceLock, ALockThatCannotBeTakenIsAnError) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<Result<std::filesystem::path>(std::string_view)> runtime_dir;
  };
  const std::vector<Case> cases = {
      {"no runtime folder",
       [](std::string_view) -> Result<std::filesystem::path> { return fail(ErrorCode::refused, "not ours"); }},
      {"runtime folder missing",
       [&](std::string_view) -> Result<std::filesystem::path> { return dir.path() / "missing"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxInstanceOptions options;
    options.runtime_dir = c.runtime_dir;
    options.fallback_dir = [](std::string_view) -> Result<std::filesystem::path> {
      return fail(ErrorCode::not_found, "no home folder");
    };
    std::vector<std::string> said;
    options.report = [&](const std::string& line) { said.push_back(line); };
    auto channel = create_linux_instance_channel(std::move(options));
    EXPECT_FALSE(channel->acquire_lock(APP_ID).has_value());
    EXPECT_FALSE(channel->find_peer());
    auto served = channel->serve([](std::uint64_t, std::span<const std::uint8_t>) {});
    EXPECT_FALSE(served.has_value());
    // Loudly: the program then runs without the lock.
    ASSERT_EQ(said.size(), 1U);
    EXPECT_NE(said[0].find("no home folder; running without the single-instance lock"), std::string::npos) << said[0];
  }
}

TEST(InstanceRuntimeDir, ThePrivateFolderUnderTheHome) {
  const uid_t uid = ::geteuid();
  TempDir home;
  const auto expected = home.path() / ".cache" / std::string(APP_ID) / "instance";
  auto dir = prepare_private_dir(home.path(), APP_ID, uid);
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, expected);
  struct stat status{};
  ASSERT_EQ(::lstat(expected.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  auto again = prepare_private_dir(home.path(), APP_ID, uid);
  EXPECT_EQ(again, Result<std::filesystem::path>(expected));

  // What it refuses: the same rules as for the folder under /tmp.
  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  EXPECT_FALSE(prepare_private_dir(home.path(), APP_ID, uid).has_value());
  std::filesystem::remove(expected);
  std::filesystem::create_directory_symlink(home.path(), expected);
  EXPECT_FALSE(prepare_private_dir(home.path(), APP_ID, uid).has_value());
  EXPECT_FALSE(prepare_private_dir("relative/home", APP_ID, uid).has_value());
  EXPECT_FALSE(prepare_private_dir("", APP_ID, uid).has_value());
}

// The runtime folder cannot be used: the private folder is, and the report says both.
TEST(InstanceRuntimeDir, AnUnusableFolderGivesWayToTheFallback) {
  TempDir dir;
  TempDir fallback;
  std::vector<std::string> said;
  LinuxInstanceOptions options;
  options.runtime_dir = [&](std::string_view) -> Result<std::filesystem::path> {
    return fail(ErrorCode::refused, "/tmp/x is open to other users");
  };
  options.fallback_dir = [&](std::string_view) -> Result<std::filesystem::path> { return fallback.path(); };
  options.report = [&](const std::string& line) { said.push_back(line); };
  auto channel = create_linux_instance_channel(options);
  EXPECT_EQ(role(channel->acquire_lock(APP_ID)), InstanceRole::first);
  EXPECT_TRUE(std::filesystem::exists(fallback.path() / (std::string(APP_ID) + "-sim")));
  EXPECT_EQ(said, std::vector<std::string>{"ZELK: /tmp/x is open to other users; using " + fallback.path().string() +
                                           " instead"});
  // Taken again (after a failed hand-over), it says nothing new.
  channel->release();
  EXPECT_EQ(role(channel->acquire_lock(APP_ID)), InstanceRole::first);
  EXPECT_EQ(said.size(), 1U);
  // Another copy makes the same choice and meets it there.
  auto other = create_linux_instance_channel(options);
  EXPECT_EQ(role(other->acquire_lock(APP_ID)), InstanceRole::later);
}

TEST(InstanceChannel, ServingWithoutTheLockLeavesTheRunningCopysSocketAlone) {
  TempDir dir;
  Served running(dir.path());
  running.start();
  auto other = Served::make_channel(dir.path(), nullptr);
  ASSERT_EQ(role(other->acquire_lock(APP_ID)), InstanceRole::later);

  auto served = other->serve([](std::uint64_t, std::span<const std::uint8_t>) {});
  EXPECT_FALSE(served.has_value());

  // The running copy still serves at the same path.
  Fd client = zelk::testing::connect_to(socket_path(dir.path()));
  ASSERT_TRUE(client);
  ASSERT_TRUE(zelk::testing::send_all(client.get(), frame(1543, "D\0p"s)));
  EXPECT_TRUE(running.pump_until([&] { return !running.received.empty(); }));
}

TEST(InstanceChannel, LaterCopyHandsOverToTheServingCopy) {
  TempDir dir;
  Served running(dir.path());
  running.start();

  const std::string text = "/home/u\0/usr/bin/zelk\0\0x|y"s;
  auto sender = Served::make_channel(dir.path(), nullptr);
  ASSERT_EQ(role(sender->acquire_lock(APP_ID)), InstanceRole::later);
  ASSERT_TRUE(sender->find_peer());
  // The sender waits for the answer, which the context gives only while it runs.
  auto result = std::async(std::launch::async, [&] {
    return sender->send_handover(1543, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 5'000ms);
  });
  ASSERT_TRUE(running.pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
  auto sent = result.get();
  EXPECT_TRUE(sent.has_value()) << sent.error().message;
  ASSERT_EQ(running.received.size(), 1U);
  EXPECT_EQ(running.received[0].kind, 1543U);
  EXPECT_EQ(running.received[0].bytes, text);
}

TEST(InstanceChannel, EachWholeFrameIsDeliveredAndAnswered) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written with a pause between them
    std::optional<Received> expected;
  };
  const std::string big(MAX_HANDOVER_FRAME, 'x');
  const std::vector<Case> cases = {
      {"one frame", {frame(1543, "D\0a\0b"s)}, Received{1543, "D\0a\0b"s}},
      {"empty frame", {frame(1543, "")}, Received{1543, ""}},
      {"any kind is passed on", {frame(7, "D")}, Received{7, "D"}},
      {"kind uses all 64 bits", {frame(0x0102030405060708ULL, "k")}, Received{0x0102030405060708ULL, "k"}},
      {"frame in small pieces",
       {frame(1542, "D|p").substr(0, 3), frame(1542, "D|p").substr(3, 9), frame(1542, "D|p").substr(12)},
       Received{1542, "D|p"}},
      {"frame of exactly the cap", {frame(1543, big)}, Received{1543, big}},
      {"bytes after the frame are ignored", {frame(1543, "D") + "trailing"}, Received{1543, "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Served running(dir.path());
    running.start();
    Fd client = zelk::testing::connect_to(socket_path(dir.path()));
    ASSERT_TRUE(client);
    std::thread writer([&] {
      for (const std::string& piece : c.pieces) {
        (void)zelk::testing::send_all(client.get(), piece);
        std::this_thread::sleep_for(20ms);
      }
    });
    const bool delivered = running.pump_until([&] { return !running.received.empty(); });
    writer.join();
    ASSERT_TRUE(delivered);
    ASSERT_EQ(running.received.size(), 1U);
    EXPECT_EQ(running.received[0].kind, c.expected->kind);
    EXPECT_EQ(running.received[0].bytes, c.expected->bytes);
    EXPECT_EQ(zelk::testing::read_answer(client.get(), 2'000ms), std::optional<std::uint8_t>(1));
  }
}

TEST(InstanceChannel, BrokenOrOversizedFramesAreDroppedUnanswered) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;  // the client hangs up; otherwise it stays silent until the deadline
  };
  // Sent whole: only the cap can stop it from being delivered.
  const std::string oversized = frame(1543, std::string(MAX_HANDOVER_FRAME + 1, 'x'));
  const std::vector<Case> cases = {
      {"length over the cap", oversized, false},
      {"half a header, then hang up", frame(1543, "D").substr(0, 6), true},
      {"half the bytes, then hang up", frame(1543, "D\0a\0b"s).substr(0, 15), true},
      {"nothing, then hang up", "", true},
      {"half the bytes, then silence", frame(1543, "D\0a\0b"s).substr(0, 15), false},
      {"silence", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Served running(dir.path(), 300ms);
    running.start();
    Fd client = zelk::testing::connect_to(socket_path(dir.path()));
    ASSERT_TRUE(client);
    // The receiver may hang up while a long frame is still being written.
    std::thread writer([&] {
      (void)zelk::testing::send_all(client.get(), c.bytes);
      if (c.close_after) {
        ::shutdown(client.get(), SHUT_WR);
      }
    });
    // Dropped: the connection ends with no answer byte and nothing was delivered.
    bool ended = false;
    const bool finished = running.pump_until([&] {
      auto state = zelk::testing::poll_answer(client.get());
      if (state == zelk::testing::AnswerState::pending) return false;
      ended = state == zelk::testing::AnswerState::closed;
      return true;
    });
    writer.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(running.received.empty());
  }
}

TEST(InstanceChannel, SilentClientsDoNotHoldUpAHandOver) {
  TempDir dir;
  Served running(dir.path(), 60'000ms);
  running.start();
  Fd silent = zelk::testing::connect_to(socket_path(dir.path()));
  Fd half = zelk::testing::connect_to(socket_path(dir.path()));
  ASSERT_TRUE(silent);
  ASSERT_TRUE(half);
  ASSERT_TRUE(zelk::testing::send_all(half.get(), frame(1543, "D\0a"s).substr(0, 14)));
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(running.context, FALSE);
  }

  expect_answered(running, dir.path());
  // The stalled ones are still being waited for, not given up on to let the real one through.
  EXPECT_EQ(zelk::testing::poll_answer(silent.get()), zelk::testing::AnswerState::pending);
  EXPECT_EQ(zelk::testing::poll_answer(half.get()), zelk::testing::AnswerState::pending);
}

// A flood of stalled connections: the newest are served, the oldest pushed out, and a whole
// frame is answered whatever is waiting.
TEST(InstanceChannel, AtMostAFewConnectionsAreServedAndTheOldestGiveWay) {
  constexpr std::size_t SLOTS = 4;
  TempDir dir;
  Served running(dir.path(), 60'000ms, SLOTS);
  running.start();
  std::vector<Fd> stalled;
  for (std::size_t i = 0; i < SLOTS + 3; ++i) {
    Fd client = zelk::testing::connect_to(socket_path(dir.path()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(zelk::testing::send_all(client.get(), frame(1543, "D\0a"s).substr(0, 13)));
    stalled.push_back(std::move(client));
    for (int k = 0; k < 20; ++k) g_main_context_iteration(running.context, FALSE);
  }
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(i);
    const bool pushed_out = i < stalled.size() - SLOTS;
    EXPECT_TRUE(running.pump_until([&] {
      return (zelk::testing::poll_answer(stalled[i].get()) == zelk::testing::AnswerState::closed) == pushed_out;
    }));
  }
  // A sender's whole frame is there when it is accepted: answered without waiting for a slot.
  expect_answered(running, dir.path());
  // The newest stalled ones are still waited for.
  EXPECT_EQ(zelk::testing::poll_answer(stalled.back().get()), zelk::testing::AnswerState::pending);
}

// The socket file at exit belongs to whoever bound it last: a copy that ends leaves another's alone.
TEST(InstanceChannel, ReleaseLeavesASocketThatAnotherCopyBound) {
  TempDir dir;
  Served running(dir.path());
  running.start();
  ASSERT_TRUE(std::filesystem::remove(socket_path(dir.path())));
  Fd other = zelk::testing::listen_at(socket_path(dir.path()));
  ASSERT_TRUE(other);
  running.channel->release();
  EXPECT_TRUE(std::filesystem::exists(socket_path(dir.path())));
  EXPECT_TRUE(zelk::testing::connect_to(socket_path(dir.path())));
}

// A cleaner removed the lock file while the first copy runs: the next copy takes a new lock file
// but finds the running copy serving, and is a later copy.
TEST(InstanceLock, ALockFileRemovedUnderTheRunningCopy) {
  TempDir dir;
  Served running(dir.path());
  running.start();
  ASSERT_TRUE(std::filesystem::remove(dir.path() / (std::string(APP_ID) + "-sim")));
  auto next = Served::make_channel(dir.path(), nullptr);
  EXPECT_EQ(role(next->acquire_lock(APP_ID)), InstanceRole::later);
  EXPECT_TRUE(next->find_peer());
  auto serve_refused = next->serve([](std::uint64_t, std::span<const std::uint8_t>) {});
  EXPECT_FALSE(serve_refused.has_value());
  EXPECT_TRUE(zelk::testing::connect_to(socket_path(dir.path())));
}

TEST(InstanceChannel, SenderGivesUpWhenNoAnswerComes) {
  TempDir dir;
  // A listener that accepts nothing and never answers stands for a hung first copy.
  Fd listener = zelk::testing::listen_at(socket_path(dir.path()));
  ASSERT_TRUE(listener);
  auto sender = Served::make_channel(dir.path(), nullptr);
  ASSERT_TRUE(sender->acquire_lock(APP_ID).has_value());
  ASSERT_TRUE(sender->find_peer());
  const std::uint8_t bytes[] = {'D'};
  auto sent = sender->send_handover(1543, bytes, 200ms);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().code, ErrorCode::timed_out);
}

TEST(InstanceChannel, NoPeerWithoutAListener) {
  struct Case {
    const char* name;
    bool leave_stale_socket;
  };
  for (const Case c : {Case{"no socket file", false}, Case{"socket file of a crashed copy", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.leave_stale_socket) {
      ASSERT_TRUE(zelk::testing::listen_at(socket_path(dir.path())));  // closed at once, file left behind
      ASSERT_TRUE(std::filesystem::exists(socket_path(dir.path())));
    }
    auto sender = Served::make_channel(dir.path(), nullptr);
    ASSERT_TRUE(sender->acquire_lock(APP_ID).has_value());
    EXPECT_FALSE(sender->find_peer());
    auto sent = sender->send_handover(1543, {}, 100ms);
    EXPECT_FALSE(sent.has_value());
  }
}

TEST(InstanceChannel, NewFirstCopyReplacesAStaleSocketAndReleaseRemovesIt) {
  TempDir dir;
  ASSERT_TRUE(zelk::testing::listen_at(socket_path(dir.path())));  // left by a crashed copy
  {
    Served running(dir.path());
    running.start();
    Fd client = zelk::testing::connect_to(socket_path(dir.path()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(zelk::testing::send_all(client.get(), frame(1543, "D")));
    ASSERT_TRUE(running.pump_until([&] { return !running.received.empty(); }));

    running.channel->release();
    EXPECT_FALSE(std::filesystem::exists(socket_path(dir.path())));
    EXPECT_FALSE(zelk::testing::connect_to(socket_path(dir.path())));
  }
  auto next = Served::make_channel(dir.path(), nullptr);
  EXPECT_EQ(role(next->acquire_lock(APP_ID)), InstanceRole::first);
}

TEST(InstanceChannel, DestroyingTheChannelReleasesEverything) {
  TempDir dir;
  {
    Served running(dir.path());
    running.start();
    Fd pending = zelk::testing::connect_to(socket_path(dir.path()));
    ASSERT_TRUE(pending);
    g_main_context_iteration(running.context, FALSE);
  }
  EXPECT_FALSE(std::filesystem::exists(socket_path(dir.path())));
  auto next = Served::make_channel(dir.path(), nullptr);
  EXPECT_EQ(role(next->acquire_lock(APP_ID)), InstanceRole::first);
}

TEST(InstanceChannel, WorkingDirectoryOfTheProcess) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(current_working_directory(), dir.path().string());
  std::filesystem::current_path(before);
}

// Out of descriptors, a queued connection keeps the socket readable; the server must pause
// rather than spin the UI thread, and take the connection once descriptors are back.
TEST(InstanceChannel, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
  TempDir dir;
  Served running(dir.path());
  running.start();
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Take every free descriptor below a new, lower limit, so that accept has none left.
  std::vector<Fd> fillers;
  int highest = client.get();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  for (;;) {
    Fd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(filler);
    if (filler.get() > highest) {
      break;
    }
    fillers.push_back(std::move(filler));
  }
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const sockaddr_un address = zelk::testing::unix_address(socket_path(dir.path()));
  const bool connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const bool sent = connected && zelk::testing::send_all(client.get(), frame(1543, "D"));
  int dispatches = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    dispatches += g_main_context_iteration(running.context, FALSE) ? 1 : 0;
    std::this_thread::sleep_for(100us);
  }
  // A paused server tries again once a pause (100 ms) is over; a spinning one runs at every
  // iteration. On a busy machine the iterations take longer, and the pauses end more often.
  const auto pauses = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began) /
                      std::chrono::milliseconds(100);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  fillers.clear();
  ASSERT_TRUE(connected && sent);
  EXPECT_LE(dispatches, 3 + 2 * pauses) << "the accept source ran again and again";
  EXPECT_TRUE(running.pump_until([&] { return !running.received.empty(); }));
  ASSERT_EQ(running.received.size(), 1U);
  EXPECT_EQ(running.received[0].bytes, "D");
}

}  // namespace
}  // namespace zelk::linux_os
