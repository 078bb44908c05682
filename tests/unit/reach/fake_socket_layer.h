// A socket layer that answers from tables and records every call, for the probe's logic.
// Calls may come from a probe thread; the test reads the record after the answer arrived.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/socket_port.h"

namespace zelk::testing {

class FakeSocketLayer : public SocketLayer {
 public:
  std::map<std::string, Result<std::vector<SocketAddress>>> names;  // unknown names fail
  std::vector<SocketAddress> accepting;                             // addresses that accept

  Result<std::vector<SocketAddress>> resolve(const std::string& host) override {
    std::lock_guard lock(mutex_);
    resolved_.push_back(host);
    auto it = names.find(host);
    if (it == names.end()) {
      return fail(ErrorCode::not_found, "unknown host");
    }
    return it->second;
  }

  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    connected_.push_back(address);
    timeouts_.push_back(timeout);
    for (const auto& open : accepting) {
      if (open == address) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> resolved() {
    std::lock_guard lock(mutex_);
    return resolved_;
  }
  std::vector<SocketAddress> connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  std::vector<std::chrono::milliseconds> timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> resolved_;
  std::vector<SocketAddress> connected_;
  std::vector<std::chrono::milliseconds> timeouts_;
};

inline SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port = 0) {
  SocketAddress address;
  address.family = SocketAddress::Family::ipv4;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  address.port = port;
  return address;
}

// Eight 16-bit pieces, as written in the textual form.
inline SocketAddress ipv6(std::array<std::uint16_t, 8> pieces, std::uint16_t port = 0) {
  SocketAddress address;
  address.family = SocketAddress::Family::ipv6;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xff);
  }
  address.port = port;
  return address;
}

}  // namespace zelk::testing
