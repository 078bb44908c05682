// The probe's Winsock layer against real sockets on this machine's loopback address: a
// listening socket accepts, a closed port refuses at once, the resolver answers for localhost.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>

#include "shell/socket_port.h"

namespace zelk {
namespace {

class Winsock {
 public:
  Winsock() { WSAStartup(MAKEWORD(2, 2), &data_); }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;

 private:
  WSADATA data_{};
};

// A loopback listener on a port of the system's choosing; closed when it goes.
class Listener {
 public:
  Listener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(socket_, 4) == 0;
    int length = sizeof address;
    ok_ = ok_ && getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  void close() {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

SocketAddress loopback(std::uint16_t port) {
  SocketAddress address;
  address.family = SocketAddress::Family::ipv4;
  address.bytes = {127, 0, 0, 1};
  address.port = port;
  return address;
}

TEST(Win32SocketLayer, ConnectsToAListenerAndIsRefusedByAClosedPort) {
  Winsock winsock;
  auto layer = create_system_socket_layer();
  Listener open;
  ASSERT_TRUE(open.ok());
  EXPECT_TRUE(layer->connect_with_timeout(loopback(open.port()), std::chrono::seconds(5)));

  Listener closed;
  ASSERT_TRUE(closed.ok());
  const std::uint16_t port = closed.port();
  closed.close();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(layer->connect_with_timeout(loopback(port), std::chrono::seconds(5)));
  // A refusal is an answer: the attempt does not wait out the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

TEST(Win32SocketLayer, ConnectsOverIpv6LoopbackWhenTheSystemHasIt) {
  Winsock winsock;
  SOCKET listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  SocketAddress target;
  target.family = SocketAddress::Family::ipv6;
  target.bytes[15] = 1;
  target.port = ntohs(address.sin6_port);
  EXPECT_TRUE(create_system_socket_layer()->connect_with_timeout(target, std::chrono::seconds(5)));
  closesocket(listener);
}

TEST(Win32SocketLayer, ResolvesLocalhostAndRejectsNamesItCannotResolve) {
  auto layer = create_system_socket_layer();
  auto addresses = layer->resolve("localhost");
  ASSERT_TRUE(addresses) << addresses.error().message;
  ASSERT_FALSE(addresses->empty());
  bool has_loopback = false;
  for (const auto& address : *addresses) {
    EXPECT_EQ(address.port, 0);
    has_loopback = has_loopback || address == loopback(0) ||
                   (address.family == SocketAddress::Family::ipv6 && address.bytes[15] == 1);
  }
  EXPECT_TRUE(has_loopback);
  // An unknown name would be asked of the network's resolver; the Linux tests check that case
  // in a network namespace of their own. A name holding a NUL is refused before any lookup.
  EXPECT_FALSE(layer->resolve(std::string("local\0host", 10)));
}

// Winsock is started once for the process and stays started: a probe that ends takes it away
// from nobody (another probe's sockets, a resolver call under way on another thread).
TEST(Win32SocketLayer, WinsockStaysStartedWhenALayerGoes) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("layer " + std::to_string(round + 1));
    {
      auto layer = create_system_socket_layer();
      ASSERT_TRUE(layer->resolve("localhost"));
    }
    const SOCKET raw = ::socket(AF_INET, SOCK_STREAM, 0);
    const int error = raw == INVALID_SOCKET ? WSAGetLastError() : 0;
    EXPECT_NE(raw, INVALID_SOCKET) << "Winsock error " << error;
    if (raw != INVALID_SOCKET) {
      closesocket(raw);
    }
  }
}

}  // namespace
}  // namespace zelk
