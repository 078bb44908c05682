// The probe's Winsock layer against real sockets on this machine's loopback addresses: the
// contract's cases, and what only Winsock asks for.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/socket_layer_contract.h"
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

// A socket on a loopback address of the system's choosing, listening or bound only; closed when
// it goes.
class WinsockEndpoint final : public testing::LoopbackEndpoint {
 public:
  WinsockEndpoint(SocketAddress::Family family, bool listening) {
    const bool v4 = family == SocketAddress::Family::ipv4;
    socket_ = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    int length = 0;
    if (v4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    ok_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
          (!listening || listen(socket_, 4) == 0) &&
          getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    const std::uint16_t port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    address_ = testing::loopback_address(family, port);
  }
  ~WinsockEndpoint() override {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
    }
  }
  WinsockEndpoint(const WinsockEndpoint&) = delete;
  WinsockEndpoint& operator=(const WinsockEndpoint&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] SocketAddress address() const override { return address_; }

 private:
  // Its own start of Winsock, given back when it goes: the layer's start is the layer's.
  Winsock winsock_;
  SOCKET socket_ = INVALID_SOCKET;
  bool ok_ = false;
  SocketAddress address_;
};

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

namespace zelk::testing {

SocketLayerPlatform socket_layer_platform() {
  return {
      .layer = create_system_socket_layer(),
      .endpoint = [](SocketAddress::Family family, bool listening) -> std::unique_ptr<LoopbackEndpoint> {
        auto endpoint = std::make_unique<WinsockEndpoint>(family, listening);
        if (!endpoint->ok()) {
          return nullptr;
        }
        return endpoint;
      },
  };
}

}  // namespace zelk::testing
