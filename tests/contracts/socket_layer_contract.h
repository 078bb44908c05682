// The socket layer's contract (shell/socket_port.h) as one table of cases for every platform. A
// platform's suite includes this file once, which defines the tests, and defines
// socket_layer_platform() with its layer and real loopback endpoints of its own sockets.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/socket_port.h"

namespace zelk::testing {

// A socket on a loopback address, closed when this goes.
class LoopbackEndpoint {
 public:
  virtual ~LoopbackEndpoint() = default;
  [[nodiscard]] virtual SocketAddress address() const = 0;
};

struct SocketLayerPlatform {
  std::shared_ptr<SocketLayer> layer;
  // An endpoint on the family's loopback address that accepts every connection (`listening`),
  // or one that is bound only, so that a connection to it is refused at once; null where the
  // machine has no loopback address of that family.
  std::function<std::unique_ptr<LoopbackEndpoint>(SocketAddress::Family family, bool listening)> endpoint;
};

[[nodiscard]] SocketLayerPlatform socket_layer_platform();

inline SocketAddress loopback_address(SocketAddress::Family family, std::uint16_t port) {
  SocketAddress address;
  address.family = family;
  address.port = port;
  if (family == SocketAddress::Family::ipv4) {
    address.bytes[0] = 127;
    address.bytes[3] = 1;
  } else {
    address.bytes[15] = 1;
  }
  return address;
}

}  // namespace zelk::testing

namespace zelk {
namespace {

using Family = SocketAddress::Family;

TEST(SocketLayerContract, ConnectAnswersWhatTheLoopbackEndpointDoes) {
  const auto platform = testing::socket_layer_platform();
  ASSERT_NE(platform.layer, nullptr);
  struct Case {
    const char* name;
    Family family;
    bool listening;
  };
  const Case cases[] = {
      {"an IPv4 listener", Family::ipv4, true},
      {"an IPv4 port nobody listens on", Family::ipv4, false},
      {"an IPv6 listener", Family::ipv6, true},
      {"an IPv6 port nobody listens on", Family::ipv6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto endpoint = platform.endpoint(c.family, c.listening);
    if (!endpoint) {
      ASSERT_EQ(c.family, Family::ipv6) << "every machine has the IPv4 loopback";
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform.layer->connect_with_timeout(endpoint->address(), std::chrono::seconds(5)), c.listening);
    // A refusal is an answer: it must neither pass for success (on POSIX the socket does become
    // writable) nor wait out the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(SocketLayerContract, ResolvesToStreamAddressesWithoutPort) {
  const auto layer = testing::socket_layer_platform().layer;
  struct Case {
    const char* host;
    std::vector<SocketAddress> allowed;  // the hosts file may list either loopback, in any order
  };
  const std::vector<SocketAddress> both = {testing::loopback_address(Family::ipv4, 0),
                                           testing::loopback_address(Family::ipv6, 0)};
  const Case cases[] = {
      {"localhost", both},
      {"127.0.0.1", {testing::loopback_address(Family::ipv4, 0)}},
      {"::1", {testing::loopback_address(Family::ipv6, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto resolved = layer->resolve(c.host);
    ASSERT_TRUE(resolved) << resolved.error().message;
    ASSERT_FALSE(resolved->empty());
    for (const auto& address : *resolved) {
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), address), c.allowed.end());
    }
    // One entry per address: the resolver is asked for stream sockets only.
    for (auto it = resolved->begin(); it != resolved->end(); ++it) {
      EXPECT_EQ(std::count(resolved->begin(), resolved->end(), *it), 1);
    }
  }
}

// A name is looked up whole or not at all: one holding a NUL is refused, never cut short there.
TEST(SocketLayerContract, RefusesNamesHoldingNul) {
  const auto layer = testing::socket_layer_platform().layer;
  for (const auto& host :
       {std::string("localhost\0.invalid", 18), std::string("local\0host", 10), std::string("\0", 1)}) {
    SCOPED_TRACE(::testing::PrintToString(host));
    EXPECT_FALSE(layer->resolve(host));
  }
}

}  // namespace
}  // namespace zelk
