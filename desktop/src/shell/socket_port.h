// The socket layer the reachability probe runs on: a name resolver and a TCP connect with a
// time-out. The core holds addresses as plain records; each backend converts them to its own
// socket structures, so no platform header appears here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/error.h"

namespace zelk {

struct SocketAddress {
  enum class Family : std::uint8_t { ipv4, ipv6 };
  Family family = Family::ipv4;
  std::array<std::uint8_t, 16> bytes{};  // network byte order; an IPv4 address uses the first 4
  std::uint16_t port = 0;                // host byte order
  // IPv6 only, copied as the resolver stored them, so a link-local address keeps its interface.
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;
  // The IPv4 and IPv6 addresses of a host name for stream sockets, in the resolver's order, with
  // port 0. The resolver's own result is released before this returns.
  [[nodiscard]] virtual Result<std::vector<SocketAddress>> resolve(const std::string& host) = 0;
  // Opens a TCP connection to `address`, sends nothing, closes it: true when the connection was
  // accepted within `timeout`. The socket is closed on every path.
  [[nodiscard]] virtual bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) = 0;
};

// The platform's socket layer (one per backend). Stateless; safe to share between threads.
[[nodiscard]] std::shared_ptr<SocketLayer> create_system_socket_layer();

}  // namespace zelk
