// The probe's socket layer on POSIX: getaddrinfo for names, and a non-blocking connect watched
// with poll. create_system_socket_layer() (reach/socket_port.h) returns these two as a SocketLayer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "shell/error.h"
#include "shell/socket_port.h"

namespace zelk::linux_os {

// getaddrinfo with any address family and stream sockets; other families are skipped. A name
// holding a NUL is refused, never cut short.
[[nodiscard]] Result<std::vector<SocketAddress>> resolve_stream_addresses(const std::string& host);

// A close-on-exec socket, connected without blocking and watched with poll (so any descriptor
// number works); once writable, SO_ERROR decides, because a refused connect is writable too.
[[nodiscard]] bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace zelk::linux_os
