/*
 * Tests connecting with a time limit and resolving host names against real kernel sockets on
 * loopback, with the descriptor checks reading /proc/self. The connect tests use a listener with a
 * full accept queue to hold an attempt open, so timing, descriptor numbers and flags can be
 * observed from outside. The end of the file packages the system socket layer with a factory for
 * loopback endpoints, which hands both to code that wants a SocketLayerPlatform.
 */
#include "platform/linux/socket_layer.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "contracts/socket_layer_contract.h"
#include "platform/socket_loopback.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::AcceptingServer;
using testing::loopback;
using testing::RefusingPort;
using testing::SilentListener;
using Family = SocketAddress::Family;
using Clock = std::chrono::steady_clock;

TEST(SocketConnect, SilentAddressTimesOutAfterTheGivenTime) {
  SilentListener silent(loopback(Family::ipv4, 0));
  ASSERT_TRUE(silent.ok()) << "the kernel kept answering a full accept queue";
  for (const auto timeout : {150ms, 400ms}) {
    SCOPED_TRACE(timeout.count());
    const auto start = Clock::now();
    EXPECT_FALSE(linux_os::connect_with_timeout(silent.address(), timeout));
    const auto took = Clock::now() - start;
    // The lower bound shows that the failure came from waiting and not from a refusal, which would
    // return at once; the upper one leaves 500 ms for scheduling delays.
    EXPECT_GE(took, timeout);
    EXPECT_LT(took, timeout + 500ms);
  }
}

// select() with a descriptor at or above FD_SETSIZE writes outside its fd_set; poll has no limit.
TEST(SocketConnect, WorksWithDescriptorsAboveFdSetSize) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The spare 64 leaves room above the fillers: with FD_SETSIZE at 1024 the limit is 1088, the
  // fillers stop once one reaches 1032, and the numbers up to 1087 remain for the probe and the
  // server's accepted connection.
  const rlim_t wanted = FD_SETSIZE + 64;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    GTEST_SKIP() << "the hard descriptor limit is below " << wanted;
  }
  const rlimit saved = limit;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }

  AcceptingServer server(loopback(Family::ipv4, 0));
  RefusingPort refusing(loopback(Family::ipv4, 0));
  SilentListener silent(loopback(Family::ipv4, 0));
  ASSERT_TRUE(server.ok() && refusing.ok() && silent.ok());
  // Every lower number taken, so the probe's socket gets one above FD_SETSIZE.
  std::vector<testing::TestFd> fillers;
  // open() returns the lowest free number, so once the last filler reaches the target no lower
  // number is free.
  while (fillers.empty() || fillers.back().get() < static_cast<int>(FD_SETSIZE) + 8) {
    fillers.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fillers.back().valid());
  }

  EXPECT_TRUE(linux_os::connect_with_timeout(server.address(), 5s));
  EXPECT_FALSE(linux_os::connect_with_timeout(refusing.address(), 5s));
  EXPECT_FALSE(linux_os::connect_with_timeout(silent.address(), 100ms));

  // Lowering the limit closes nothing, so the fillers are released separately.
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// Picks out sockets by their link text in /proc/self/fd. A descriptor that vanishes between
// listing and reading sets the error code and is skipped, and the iterator's own descriptor drops
// out because it links to a directory.
std::set<int> socket_descriptors() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) {
      found.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// The flags line of /proc/self/fdinfo is octal.
bool is_close_on_exec(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string value;
      info >> value;
      return (std::stoul(value, nullptr, 8) & O_CLOEXEC) != 0;
    }
  }
  // Also reached when the descriptor is already closed, since the file then cannot be opened.
  return false;
}

TEST(SocketConnect, SocketIsCloseOnExecAndClosedAfterward) {
  SilentListener silent(loopback(Family::ipv4, 0));
  ASSERT_TRUE(silent.ok());
  // Taken after the listener is built, so its own sockets and queued clients do not count as
  // fresh.
  const std::set<int> before = socket_descriptors();
  const std::size_t descriptors_before = testing::open_descriptor_count();

  // The 1500 ms attempt outlasts the 1 s search below, so a socket found there should still be
  // open when its flags are read.
  auto pending =
      std::async(std::launch::async, [&] { return linux_os::connect_with_timeout(silent.address(), 1500ms); });
  std::set<int> fresh;
  const auto deadline = Clock::now() + 1s;
  while (fresh.empty() && Clock::now() < deadline) {
    for (int fd : socket_descriptors()) {
      if (!before.contains(fd)) {
        fresh.insert(fd);
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(fresh.size(), 1u) << "the connecting socket was not seen";
  EXPECT_TRUE(is_close_on_exec(*fresh.begin()));
  // get() waits for the attempt to finish, so the count below is taken after the connect call has
  // returned.
  EXPECT_FALSE(pending.get());
  EXPECT_EQ(testing::open_descriptor_count(), descriptors_before);
}

// The scope identifier survives: without it a link-local address names no interface.
TEST(SocketResolve, KeepsTheScopeOfALinkLocalAddress) {
  SocketAddress link_local;
  link_local.family = Family::ipv6;
  link_local.bytes[0] = 0xfe;
  link_local.bytes[1] = 0x80;
  link_local.bytes[15] = 1;
  link_local.scope_id = ::if_nametoindex("lo");
  ASSERT_NE(link_local.scope_id, 0u);
  auto resolved = linux_os::resolve_stream_addresses("fe80::1%lo");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  EXPECT_EQ(*resolved, std::vector<SocketAddress>{link_local});
}

// An unknown name is looked up in a network namespace of its own, so that the question never
// leaves this machine.
TEST(SocketResolve, FailsForAnUnknownName) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a network namespace of its own needs root";
  }
  // The child's result is 0 only when the lookup fails; a name that resolves gives 1 and a
  // namespace that cannot be made gives -1, so neither passes for success.
  EXPECT_EQ(testing::run_in_own_network_namespace(
                [] { return linux_os::resolve_stream_addresses("no-such-host.invalid").has_value() ? 1 : 0; }),
            0);
}

}  // namespace
}  // namespace zelk

namespace zelk::testing {
namespace {

// Holds exactly one of the two optionals, chosen by `listening`; the accessors rely on this and
// use refusing_ whenever server_ is empty. The server is built in place because its thread keeps a
// pointer to it.
class PosixEndpoint final : public LoopbackEndpoint {
 public:
  PosixEndpoint(Family family, bool listening) {
    if (listening) {
      server_.emplace(loopback(family, 0));
    } else {
      refusing_.emplace(loopback(family, 0));
    }
  }
  [[nodiscard]] bool ok() const { return server_ ? server_->ok() : refusing_->ok(); }
  [[nodiscard]] SocketAddress address() const override { return server_ ? server_->address() : refusing_->address(); }

 private:
  std::optional<AcceptingServer> server_;
  std::optional<RefusingPort> refusing_;
};

}  // namespace

SocketLayerPlatform socket_layer_platform() {
  return {
      .layer = create_system_socket_layer(),
      .endpoint = [](Family family, bool listening) -> std::unique_ptr<LoopbackEndpoint> {
        auto endpoint = std::make_unique<PosixEndpoint>(family, listening);
        // Callers get a null pointer when the endpoint could not be set up, for example where the
        // address family is unavailable.
        if (!endpoint->ok()) {
          return nullptr;
        }
        return endpoint;
      },
  };
}

}  // namespace zelk::testing
