// The probe against real loopback sockets, through the platform's socket layer.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_application.h"
#include "platform/socket_loopback.h"
#include "reach/fake_socket_layer.h"
#include "reach/page_message_handler.h"
#include "reach/probe.h"
#include "window/main_webview.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::AcceptingServer;
using testing::loopback;
using testing::RefusingPort;
using testing::SilentListener;
using Family = SocketAddress::Family;
using Clock = std::chrono::steady_clock;

std::string url_for(const SocketAddress& address, const char* scheme = "http") {
  std::string host;
  if (address.family == Family::ipv4) {
    host = std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
           std::to_string(address.bytes[2]) + "." + std::to_string(address.bytes[3]);
  } else {
    // The bytes are not read here, so an IPv6 address other than ::1 would yield a URL for the
    // wrong host.
    host = "[::1]";
  }
  return std::string(scheme) + "://" + host + ":" + std::to_string(address.port) + "/app/";
}

// Binding is the check. Port 0 lets the kernel pick a free port, so a port already in use cannot
// pass for a missing IPv6 loopback.
bool ipv6_loopback_available() {
  SocketAddress address = loopback(Family::ipv6, 0);
  return testing::bind_stream(address).valid();
}

// Names from a table, connections for real: two addresses of one name on one port.
class TableResolverRealConnect : public testing::FakeSocketLayer {
 public:
  // The fake's own connect is called only for its record, which connected() returns later. Its
  // verdict is thrown away, and the real socket decides the answer.
  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    (void)FakeSocketLayer::connect_with_timeout(address, timeout);
    return system_->connect_with_timeout(address, timeout);
  }

 private:
  std::shared_ptr<SocketLayer> system_ = create_system_socket_layer();
};

TEST(LoopbackProbe, AnswersWhatTheHostDoes) {
  auto sockets = create_system_socket_layer();
  // Port 0 again: address() carries the port that was really bound, and the URLs below are built
  // from it.
  AcceptingServer server(loopback(Family::ipv4, 0));
  RefusingPort refusing(loopback(Family::ipv4, 0));
  ASSERT_TRUE(server.ok() && refusing.ok());
  struct Case {
    const char* name;
    std::string url;
    bool expected;
  };
  const Case cases[] = {
      {"listener", url_for(server.address()), true},
      {"listener by name", "http://localhost:" + std::to_string(server.address().port) + "/", true},
      {"listener under a scheme with no default port", url_for(server.address(), "zelk"), true},
      {"closed port", url_for(refusing.address()), false},
      {"closed port by name", "http://localhost:" + std::to_string(refusing.address().port) + "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    EXPECT_EQ(run_probe(c.url, *sockets, PROBE_CONNECT_TIMEOUT), c.expected);
    // Neither an answer nor a refusal waits for the time-out.
    EXPECT_LT(Clock::now() - start, 3s);
  }
  EXPECT_TRUE(server.wait_for_accepted(1));
}

// The name is looked up in a network namespace of its own, so that the question never leaves
// this machine. No time bound: how long the resolver takes to say no is its own business.
TEST(LoopbackProbe, UnknownHostGivesFalse) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a network namespace of its own needs root";
  }
  // The socket layer is made inside the callable, so that the whole lookup happens in the new
  // namespace. The result comes back as a number: 0 for the expected false, 1 for a probe that
  // found a host. Names under .invalid are reserved and never exist.
  EXPECT_EQ(testing::run_in_own_network_namespace([] {
              auto sockets = create_system_socket_layer();
              return run_probe("https://no-such-host.invalid/app/", *sockets, PROBE_CONNECT_TIMEOUT) ? 1 : 0;
            }),
            0);
}

TEST(LoopbackProbe, Ipv6Loopback) {
  if (!ipv6_loopback_available()) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  auto sockets = create_system_socket_layer();
  AcceptingServer server(loopback(Family::ipv6, 0));
  RefusingPort refusing(loopback(Family::ipv6, 0));
  ASSERT_TRUE(server.ok() && refusing.ok());
  EXPECT_TRUE(run_probe(url_for(server.address()), *sockets, PROBE_CONNECT_TIMEOUT));
  EXPECT_FALSE(run_probe(url_for(refusing.address()), *sockets, PROBE_CONNECT_TIMEOUT));
}

TEST(LoopbackProbe, SilentAddressTimesOut) {
  auto sockets = create_system_socket_layer();
  SilentListener silent(loopback(Family::ipv4, 0));
  ASSERT_TRUE(silent.ok()) << "the kernel kept answering a full accept queue";
  const auto start = Clock::now();
  EXPECT_FALSE(run_probe(url_for(silent.address()), *sockets, 300ms));
  const auto took = Clock::now() - start;
  // The lower bound shows that the probe really waited, where a refusal would have come back at
  // once. The upper one allows a second of scheduling delay on top of the 300 ms.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1300ms);
}

TEST(LoopbackProbe, SilentFirstAddressThenAcceptingSecond) {
  // Two loopback addresses on one port: 127.0.0.2 never answers, 127.0.0.1 accepts.
  AcceptingServer server(loopback(Family::ipv4, 0, 1));
  ASSERT_TRUE(server.ok());
  // The accepting server has to be bound first, because its port is known only then and the silent
  // listener must share it.
  SilentListener silent(loopback(Family::ipv4, server.address().port, 2));
  ASSERT_TRUE(silent.ok()) << "127.0.0.2 unusable or the kernel kept answering";
  TableResolverRealConnect sockets;
  // The table's addresses have port 0. The probe puts in the port of the URL, which is why the
  // recorded attempts below equal the full addresses of both listeners.
  sockets.names["two.example"] = std::vector{loopback(Family::ipv4, 0, 2), loopback(Family::ipv4, 0, 1)};

  const auto start = Clock::now();
  EXPECT_TRUE(run_probe("http://two.example:" + std::to_string(server.address().port) + "/", sockets, 300ms));
  const auto took = Clock::now() - start;
  // The silent address uses up its whole 300 ms before the second is tried, and the second then
  // answers at once.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1300ms);
  EXPECT_EQ(sockets.connected(), (std::vector{silent.address(), server.address()}));
  EXPECT_TRUE(server.wait_for_accepted(1));
}

// Each probe owns a thread and a socket for a moment; none may be left behind.
TEST(LoopbackProbe, ManyProbesLeaveDescriptorsAndThreadsAsTheyWere) {
  AcceptingServer server(loopback(Family::ipv4, 0));
  RefusingPort refusing(loopback(Family::ipv4, 0));
  ASSERT_TRUE(server.ok() && refusing.ok());
  auto record = std::make_shared<testing::FakeWebView::Record>();
  MainWebView main_webview;
  main_webview.store(std::make_unique<testing::FakeWebView>(record), nullptr);
  const ProbeAnswer answer = [&main_webview](bool ok) { main_webview.deliver_probe_result(ok); };
  auto app = std::make_shared<testing::FakeApplication>();
  auto sockets = create_system_socket_layer();
  const std::string urls[] = {url_for(server.address()), url_for(refusing.address())};

  // The baselines are taken once the listeners, the socket layer and the fakes exist, so that what
  // these hold counts on both sides of the comparison.
  const std::size_t descriptors = testing::open_descriptor_count();
  const std::size_t threads = testing::thread_count();
  constexpr std::size_t PROBES = 10'000;
  for (std::size_t i = 0; i < PROBES; ++i) {
    // Even turns go to the listener and odd ones to the closed port, so half of the answers must
    // be true.
    start_reachability_probe(urls[i % 2], app, {sockets, PROBE_CONNECT_TIMEOUT, answer});
    // At most 64 at once, so that a low descriptor limit cannot turn answers false.
    while (i + 1 - app->pending_count() > 64) {
      std::this_thread::sleep_for(100us);
    }
  }
  // One deadline serves the three waits below: for the answers, the handles and the threads.
  const auto deadline = Clock::now() + 60s;
  while (app->pending_count() < PROBES && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(app->pending_count(), PROBES);
  // The queued answers run here, on the test's thread, which stands in for the main thread. The
  // scripts are recorded during this call.
  EXPECT_EQ(app->run_pending(), PROBES);
  // One owner is the test itself; each further one is a probe thread that has not let go yet.
  while (app.use_count() > 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // A detached thread is gone from /proc a moment after it released its inputs.
  while (testing::thread_count() > threads && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(testing::thread_count(), threads);
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);

  std::size_t trues = 0;
  for (const auto& script : record->scripts) {
    trues += script.ends_with("(true)") ? 1 : 0;
  }
  EXPECT_EQ(record->scripts.size(), PROBES);
  EXPECT_EQ(trues, PROBES / 2);
}

}  // namespace
}  // namespace zelk
