// A URL parsed by the WHATWG URL Standard's basic URL parser, kept as its serialisation (href)
// with the offsets of its components, and the URL API getters over it; and a reading of only
// the scheme and host, for the callers that need no more, that gives what the parse gives.
//
// The parser agrees with the Standard on every input: the security decisions built on it must
// see the same scheme and host as the web engine does. It has no platform dependency beyond
// ICU, which converts international domain names. Any byte string is accepted as input:
// invalid UTF-8 is read as U+FFFD, as a browser reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/inline_string.h"

namespace zelk::url {

enum class HostType { none, empty, domain, ipv4, ipv6, opaque };

enum class ParseError { failure };

namespace detail {
class Parser;
class SchemeHostReader;
using HostText = InlineString<256>;
}  // namespace detail

class Url {
 public:
  // The URL API getters.
  [[nodiscard]] std::string_view href() const { return href_; }
  [[nodiscard]] std::string_view protocol() const;  // scheme and ":"
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] std::string_view host() const;      // hostname and ":port" when there is a port
  [[nodiscard]] std::string_view hostname() const;  // an IPv6 address in brackets
  [[nodiscard]] std::string_view port() const;      // "" when none
  [[nodiscard]] std::string_view pathname() const;
  [[nodiscard]] std::string_view search() const;  // "" or "?..."
  [[nodiscard]] std::string_view hash() const;    // "" or "#..."

  [[nodiscard]] std::string_view scheme() const;  // without ":"
  [[nodiscard]] HostType host_type() const { return host_type_; }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }

 private:
  friend class detail::Parser;
  Url() = default;

  static constexpr std::size_t npos = std::string::npos;

  [[nodiscard]] std::size_t path_end() const;
  [[nodiscard]] std::size_t query_end() const;

  // href_ is: scheme ":" ["//" [username [":" password] "@"] hostname [":" port]] ["/."] path
  // ["?" query] ["#" fragment]. Without a host, the username, password and host offsets all
  // equal scheme_end_ + 1. The "/." that keeps a hostless path starting with "//" from
  // reading as a host lies between host_end_ and path_start_.
  std::string href_;
  std::size_t scheme_end_ = 0;  // the ":" after the scheme
  std::size_t username_end_ = 0;
  std::size_t password_end_ = 0;  // == username_end_ when there is no password
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_start_ = 0;
  std::size_t query_start_ = npos;     // the "?", when there is a query
  std::size_t fragment_start_ = npos;  // the "#", when there is a fragment
  std::optional<std::uint16_t> port_;
  HostType host_type_ = HostType::none;
  bool opaque_path_ = false;
};

// Parses `input`, against `base` when one is given.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The scheme, host and port of a URL without base, as parse(input) gives them through the getters
// of the same names.
class SchemeAndHost {
 public:
  // Written out, so that a value-initialised one does not first zero its buffers.
  SchemeAndHost() {}

  [[nodiscard]] std::string_view scheme() const { return scheme_; }  // lowercase, without ":"
  [[nodiscard]] HostType host_type() const { return host_type_; }
  [[nodiscard]] std::string_view hostname() const { return hostname_; }  // "" without a host
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }

 private:
  friend class detail::SchemeHostReader;
  // In place up to the longest DNS name and a few trailing dots; longer ones take the heap.
  detail::InlineString<32> scheme_;
  HostType host_type_ = HostType::none;
  detail::HostText hostname_;
  std::optional<std::uint16_t> port_;
};

// Reads only as far as the end of the authority, with the full parse's rules for what it reads
// (trimming, tabs and newlines, backslashes, case, userinfo, percent-decoding and IDNA of the
// host, IPv4 and IPv6, ports): nothing after the authority can make a URL without base fail or
// change its host. Nothing is allocated for a scheme and a host of usual length, but what ICU
// needs to convert an international host and a repaired copy of one that holds broken UTF-8.
[[nodiscard]] std::expected<SchemeAndHost, ParseError> parse_scheme_and_host(std::string_view input);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace zelk::url
