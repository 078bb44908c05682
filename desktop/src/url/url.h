// A URL parsed by the WHATWG URL Standard's basic URL parser, kept as its serialisation (href)
// with the offsets of its components, and the URL API getters over it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::url {

enum class HostType { none, empty, domain, ipv4, ipv6, opaque };

enum class ParseError { failure };

class Url {
 public:
  // The URL API getters.
  [[nodiscard]] std::string_view href() const;
  [[nodiscard]] std::string_view protocol() const;  // scheme and ":"
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] std::string_view host() const;      // hostname and ":port" when there is a port
  [[nodiscard]] std::string_view hostname() const;  // an IPv6 address in brackets
  [[nodiscard]] std::string_view port() const;      // "" when none
  [[nodiscard]] std::string_view pathname() const;
  [[nodiscard]] std::string_view search() const;    // "" or "?..."
  [[nodiscard]] std::string_view hash() const;      // "" or "#..."

  [[nodiscard]] std::string_view scheme() const;    // without ":"
  [[nodiscard]] HostType host_type() const;
  [[nodiscard]] std::optional<std::uint16_t> port_number() const;
  [[nodiscard]] bool is_special() const;

  // Implementation: href plus component offsets (see url.cpp).
  std::string href_;
  // ... offsets are owned by the parser implementation
};

// Parses `input`, against `base` when one is given.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace zelk::url
