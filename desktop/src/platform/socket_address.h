// Conversions between the probe's SocketAddress and the system's socket addresses, shared by the
// POSIX and the Winsock socket layers. The includer brings its system's socket headers first
// (<netinet/in.h>, or <winsock2.h> and <ws2tcpip.h>): both declare the same sockaddr_in,
// sockaddr_in6, sockaddr_storage and htons.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>

#include "shell/socket_port.h"

namespace zelk::platform {

struct NativeAddress {
  sockaddr_storage storage{};
  std::size_t length = 0;
};

inline NativeAddress to_native(const SocketAddress& address) {
  NativeAddress native;
  if (address.family == SocketAddress::Family::ipv4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    std::memcpy(&native.storage, &in, sizeof in);
    native.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    in6.sin6_flowinfo = address.flow_info;
    in6.sin6_scope_id = address.scope_id;
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&native.storage, &in6, sizeof in6);
    native.length = sizeof in6;
  }
  return native;
}

// The address of one resolver entry, without a port; nothing for another family or a short entry.
inline std::optional<SocketAddress> from_native(int family, const sockaddr* native, std::size_t length) {
  SocketAddress address;
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, native, sizeof in);
    address.family = SocketAddress::Family::ipv4;
    std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    return address;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, native, sizeof in6);
    address.family = SocketAddress::Family::ipv6;
    std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
    address.flow_info = in6.sin6_flowinfo;
    address.scope_id = in6.sin6_scope_id;
    return address;
  }
  return std::nullopt;
}

}  // namespace zelk::platform
