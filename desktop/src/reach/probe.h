// The reachability probe: whether a TCP connection to the application URL's host can be opened
// from this machine. Each address of the host is tried in turn with a fixed time-out; nothing is
// sent over a connection, and an accepted connection is the whole test. Every failure, from a
// URL that does not parse to a time-out, makes the answer false.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/socket_port.h"

namespace zelk {

// Per address, once its connect is under way.
inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{5000};
// For a URL with no port whose scheme has no default port of its own.
inline constexpr std::uint16_t PROBE_FALLBACK_PORT = 443;

struct ProbeTarget {
  std::string host;  // as the URL parser serialises it: lowercase domain, dotted IPv4, [IPv6]
  std::uint16_t port = 0;
  friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};

// The explicit port if there is one, else the scheme's default ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), else 443.
[[nodiscard]] std::uint16_t probe_port(std::string_view scheme, std::optional<std::uint16_t> explicit_port);

// Host and port of an application URL; nothing when it does not parse or has no host.
[[nodiscard]] std::optional<ProbeTarget> probe_target(std::string_view app_url);

// A host text that is an IPv4 address in dotted-decimal form, or an IPv6 address in its textual
// form (with or without the URL's brackets), as an address with port 0; nothing otherwise.
[[nodiscard]] std::optional<SocketAddress> parse_ip_literal(std::string_view host);

// The addresses to try, in order: the literal itself, or what the resolver gives, each with the
// target's port. Empty when the resolver fails or the host text holds a NUL.
[[nodiscard]] std::vector<SocketAddress> probe_addresses(const ProbeTarget& target, SocketLayer& sockets);

// The whole probe: true at the first address that accepts a connection within `timeout`.
[[nodiscard]] bool run_probe(std::string_view app_url, SocketLayer& sockets, std::chrono::milliseconds timeout);

}  // namespace zelk
