/*
 * Answers whether some address of an application URL's host takes a TCP connection, as a plain yes
 * or no. The URL is cut down to a host and port, the host is read as an IP literal or else handed
 * to the resolver, and the resulting addresses are tried in order until one connects. Failures on
 * the way become an empty optional or an empty list, which ends as false. No state is kept between
 * calls; the socket layer comes from the caller, and the calls into it run on the calling thread.
 */
#include "reach/probe.h"

#include <array>
#include <utility>

#include "text/text.h"
#include "url/url.h"

namespace zelk {
namespace {

struct DefaultPort {
  std::string_view scheme;
  std::uint16_t port;
};

// The probe's own table: it must not change if the URL parser's idea of special schemes does.
constexpr std::array<DefaultPort, 5> DEFAULT_PORTS{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

// Four decimal parts of 0 to 255, no leading zeros (as inet_pton reads dotted decimal).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') {
        return std::nullopt;
      }
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less. A fourth digit stays unread and
    // fails the next check for a dot or for the end of the text.
    while (at < text.size() && zelk::text::is_ascii_digit(text[at]) && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t length = at - start;
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return out;
}

// The textual form as the URL Standard's IPv6 parser reads it: hex pieces, one "::", an
// optional dotted IPv4 tail.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // Reading past the end gives NUL, so the lookahead needs no bounds checks; end() tells the real
  // end from a NUL inside the text.
  const auto c = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= text.size(); };

  if (c(at) == ':') {
    if (c(at + 1) != ':') {
      return std::nullopt;
    }
    at += 2;
    // The "::" takes up one piece itself, and compress holds the index of the first piece after
    // it.
    compress = ++piece;
  }
  while (!end(at)) {
    if (piece == 8) {
      return std::nullopt;
    }
    if (c(at) == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end(at) && zelk::text::is_ascii_hex_digit(c(at))) {
      value = value * 16 + static_cast<unsigned>(zelk::text::hex_digit_value(c(at)));
      ++at;
      ++length;
    }
    if (c(at) == '.') {
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (length == 0 || piece > 6) {
        return std::nullopt;
      }
      // The digits were read as hex; step back to read them again as decimal.
      at -= length;
      int numbers_seen = 0;
      while (!end(at)) {
        if (numbers_seen > 0) {
          if (c(at) != '.' || numbers_seen >= 4) {
            return std::nullopt;
          }
          ++at;
        }
        if (!zelk::text::is_ascii_digit(c(at))) {
          return std::nullopt;
        }
        int part = -1;
        while (!end(at) && zelk::text::is_ascii_digit(c(at))) {
          const int digit = c(at) - '0';
          if (part == 0) {
            return std::nullopt;
          }
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) {
            return std::nullopt;
          }
          ++at;
        }
        // Two decimal parts share a piece: 192.168 becomes 192 * 256 + 168 = 0xC0A8.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (!end(at)) {
      if (c(at) != ':') {
        return std::nullopt;
      }
      ++at;
      // A single colon at the end has no piece after it, so "1:" is refused while "1::" goes on.
      if (end(at)) {
        return std::nullopt;
      }
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "::1", compress is 1 and piece is 2, so one swap takes the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

}  // namespace

// The scheme is compared exactly, so one in capitals gets the fallback port.
std::uint16_t probe_port(std::string_view scheme, std::optional<std::uint16_t> explicit_port) {
  if (explicit_port) {
    return *explicit_port;
  }
  for (const auto& entry : DEFAULT_PORTS) {
    if (entry.scheme == scheme) {
      return entry.port;
    }
  }
  return PROBE_FALLBACK_PORT;
}

std::optional<ProbeTarget> probe_target(std::string_view app_url) {
  auto parsed = url::parse(app_url);
  if (!parsed) {
    return std::nullopt;
  }
  // An empty host (a "file:" URL) names no machine to connect to.
  if (parsed->host_type() == url::HostType::none || parsed->hostname().empty()) {
    return std::nullopt;
  }
  return ProbeTarget{std::string(parsed->hostname()), probe_port(parsed->scheme(), parsed->port_number())};
}

std::optional<SocketAddress> parse_ip_literal(std::string_view host) {
  SocketAddress address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (auto v4 = parse_ipv4(host)) {
    address.family = SocketAddress::Family::ipv4;
    for (std::size_t i = 0; i < 4; ++i) {
      address.bytes[i] = (*v4)[i];
    }
    return address;
  }
  auto v6 = parse_ipv6(host);
  if (!v6) {
    return std::nullopt;
  }
  address.family = SocketAddress::Family::ipv6;
  for (std::size_t i = 0; i < 8; ++i) {
    // High byte first, which is network order: 0x2001 is stored as 0x20, 0x01.
    address.bytes[2 * i] = static_cast<std::uint8_t>((*v6)[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>((*v6)[i] & 0xff);
  }
  return address;
}

std::vector<SocketAddress> probe_addresses(const ProbeTarget& target, SocketLayer& sockets) {
  std::vector<SocketAddress> addresses;
  // A literal is used as it stands, without asking the resolver.
  if (auto literal = parse_ip_literal(target.host)) {
    addresses.push_back(*literal);
  } else if (target.host.find('\0') == std::string::npos) {
    if (auto resolved = sockets.resolve(target.host)) {
      addresses = std::move(*resolved);
    }
  }
  for (auto& address : addresses) {
    address.port = target.port;
  }
  return addresses;
}

// Blocks its caller, and the timeout counts for each address anew: three silent addresses at 5000
// ms can take about 15 seconds, besides the time for resolving the name.
bool run_probe(std::string_view app_url, SocketLayer& sockets, std::chrono::milliseconds timeout) {
  const auto target = probe_target(app_url);
  if (!target) {
    return false;
  }
  for (const auto& address : probe_addresses(*target, sockets)) {
    if (sockets.connect_with_timeout(address, timeout)) {
      return true;
    }
  }
  return false;
}

}  // namespace zelk
