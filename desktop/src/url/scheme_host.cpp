// The scheme and host reading: the full parser's states from the scheme to the end of the
// authority, for a URL without base, writing nothing but the scheme and the host.
//
// Where the full parse cleans the whole input first, this reading cleans only what it needs:
// tabs and newlines are skipped where they stand, and a host's bytes are copied only when they
// hold one. Broken UTF-8 is repaired in the host alone, the one part read here whose non-ASCII
// bytes matter: repair never adds, drops or moves an ASCII byte, and every other decision here
// is made on ASCII bytes. The host goes through the same host parser as in the full parse.
#include <algorithm>
#include <array>
#include <string>

#include "text/text.h"
#include "url/host.h"
#include "url/input.h"
#include "url/url.h"

namespace zelk::url {
namespace {

using detail::is_tab_or_newline;

// The authority's bytes by what its scan does with them: a run of bytes with none of the bits
// that it looks for is passed over in one go.
constexpr unsigned char ends = 1;            // "/", "?", "#"
constexpr unsigned char backslash = 2;       // ends it too, in a special URL
constexpr unsigned char structure = 4;       // "@", ":", "[", "]"
constexpr unsigned char needs_cleaning = 8;  // a tab, a newline or a non-ASCII byte

constexpr std::array<unsigned char, 256> make_authority_bytes() {
  std::array<unsigned char, 256> kinds{};
  kinds['/'] = kinds['?'] = kinds['#'] = ends;
  kinds['\\'] = backslash;
  kinds['@'] = kinds[':'] = kinds['['] = kinds[']'] = structure;
  kinds['\t'] = kinds['\n'] = kinds['\r'] = needs_cleaning;
  for (int b = 0x80; b < 256; ++b) kinds[b] = needs_cleaning;
  return kinds;
}
constexpr std::array<unsigned char, 256> authority_bytes = make_authority_bytes();
constexpr unsigned char authority_stops = ends | structure | needs_cleaning;
constexpr unsigned char authority_stops_special = authority_stops | backslash;

// `raw` as the full parse sees it: broken UTF-8 repaired, then tabs and newlines removed.
void clean(std::string_view raw, detail::HostText& out) {
  std::string repaired;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::to_valid_utf8(raw);
    raw = repaired;
  }
  for (char c : raw) {
    if (!is_tab_or_newline(c)) {
      out += c;
    }
  }
}

}  // namespace

namespace detail {

class SchemeHostReader {
 public:
  SchemeHostReader(std::string_view input, SchemeAndHost& out) : in_(trim_c0_control_or_space(input)), out_(out) {}

  bool run() {
    std::size_t at = skip(0);
    // Without a scheme the input is relative, and there is no base to resolve it against.
    if (at == in_.size() || !is_ascii_alpha(in_[at])) {
      return false;
    }
    const std::size_t scheme_start = at;
    bool has_tab_or_newline = false;
    for (; at < in_.size(); ++at) {
      const char c = in_[at];
      if (scheme_stops[static_cast<unsigned char>(c)]) {
        if (!is_tab_or_newline(c)) {
          break;
        }
        has_tab_or_newline = true;
      }
    }
    if (at == in_.size() || in_[at] != ':') {
      return false;
    }
    out_.scheme_.append(in_.substr(scheme_start, at - scheme_start));
    if (has_tab_or_newline) {
      out_.scheme_.resize(static_cast<std::size_t>(
          std::remove_if(out_.scheme_.begin(), out_.scheme_.end(), is_tab_or_newline) - out_.scheme_.begin()));
    }
    for (char& c : out_.scheme_) {
      c = ascii_lower(c);
    }
    scheme_ = scheme_info(out_.scheme_);
    at = skip(at + 1);
    if (scheme_.file) {
      return file(at);
    }
    if (scheme_.special) {
      // Any run of slashes and backslashes leads to the authority.
      while (at < in_.size() && (in_[at] == '/' || in_[at] == '\\' || is_tab_or_newline(in_[at]))) {
        ++at;
      }
      return authority(at);
    }
    if (at < in_.size() && in_[at] == '/') {
      at = skip(at + 1);
      if (at < in_.size() && in_[at] == '/') {
        return authority(at + 1);
      }
    }
    return true;  // an opaque path or a path: no host, and nothing that can fail
  }

 private:
  std::string_view in_;
  SchemeAndHost& out_;
  SchemeInfo scheme_;

  // The first byte from `at` on that is not a tab or newline.
  [[nodiscard]] std::size_t skip(std::size_t at) const {
    while (at < in_.size() && is_tab_or_newline(in_[at])) {
      ++at;
    }
    return at;
  }

  // The first byte from `at` on whose kind has a bit of `stops`.
  [[nodiscard]] std::size_t skip_plain(std::size_t at, unsigned char stops) const {
    const auto stop = [&](std::size_t i) { return (authority_bytes[static_cast<unsigned char>(in_[i])] & stops) != 0; };
    while (in_.size() - at >= 4 && !stop(at) && !stop(at + 1) && !stop(at + 2) && !stop(at + 3)) {
      at += 4;
    }
    while (at < in_.size() && !stop(at)) {
      ++at;
    }
    return at;
  }

  bool write_host(std::string_view host) {
    auto type = parse_host(host, !scheme_.special, out_.hostname_);
    if (!type) {
      return false;
    }
    out_.host_type_ = *type;
    return true;
  }

  // The authority from `from` on: credentials up to the last "@", the host, and a port after a
  // colon outside brackets. One pass finds all three.
  bool authority(std::size_t from) {
    const unsigned char stops = scheme_.special ? authority_stops_special : authority_stops;
    std::size_t end = from;
    std::size_t host_start = from;
    std::size_t colon = std::string_view::npos;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool unclean = false;
    for (;; ++end) {
      end = skip_plain(end, stops);
      if (end == in_.size()) {
        break;
      }
      const char c = in_[end];
      const unsigned char kind = authority_bytes[static_cast<unsigned char>(c)];
      // A backslash is stopped at only where it ends the authority.
      if ((kind & (ends | backslash)) != 0) {
        break;
      }
      if (c == '@') {
        // What came before was credentials; the host starts over after it.
        at_sign_seen = true;
        host_start = end + 1;
        colon = std::string_view::npos;
        inside_brackets = false;
        unclean = false;
      } else if (colon != std::string_view::npos) {
        continue;  // the port's bytes, read below
      } else if (c == ':' && !inside_brackets) {
        colon = end;
      } else if (c == '[' || c == ']') {
        inside_brackets = c == '[';
      } else if ((kind & needs_cleaning) != 0) {
        unclean = true;
      }
    }
    if (at_sign_seen && skip(host_start) >= end) {
      return false;  // credentials without a host
    }
    const bool has_port = colon != std::string_view::npos;
    std::string_view host = in_.substr(host_start, (has_port ? colon : end) - host_start);
    HostText cleaned;
    if (unclean) {
      clean(host, cleaned);
      host = cleaned;
    }
    if (host.empty() && (has_port || scheme_.special)) {
      return false;
    }
    return write_host(host) && (!has_port || port(colon + 1, end));
  }

  // Digits only; past 65535 the port fails whatever follows. A special scheme's default port is
  // no port.
  bool port(std::size_t from, std::size_t end) {
    std::uint32_t value = 0;
    bool has_digits = false;
    for (std::size_t at = from; at < end; ++at) {
      const char c = in_[at];
      if (is_tab_or_newline(c)) {
        continue;
      }
      if (!is_ascii_digit(c)) {
        return false;
      }
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) {
        return false;
      }
      has_digits = true;
    }
    if (has_digits && !(scheme_.default_port && *scheme_.default_port == value)) {
      out_.port_ = static_cast<std::uint16_t>(value);
    }
    return true;
  }

  // A file URL's host follows two slashes or backslashes; a drive letter in its place is the
  // path's first segment, and "localhost" is no host.
  bool file(std::size_t at) {
    out_.host_type_ = HostType::empty;
    if (at == in_.size() || (in_[at] != '/' && in_[at] != '\\')) {
      return true;
    }
    at = skip(at + 1);
    if (at == in_.size() || (in_[at] != '/' && in_[at] != '\\')) {
      return true;
    }
    const std::size_t from = at + 1;
    std::size_t end = from;
    while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#') {
      ++end;
    }
    HostText host;
    clean(in_.substr(from, end - from), host);
    if (host.empty() || is_windows_drive_letter(host)) {
      return true;
    }
    if (!write_host(host)) {
      return false;
    }
    if (out_.hostname_ == "localhost") {
      out_.hostname_.clear();
      out_.host_type_ = HostType::empty;
    }
    return true;
  }
};

}  // namespace detail

std::expected<SchemeAndHost, ParseError> parse_scheme_and_host(std::string_view input) {
  // One result, filled in place and returned as it is.
  std::expected<SchemeAndHost, ParseError> result;
  if (!detail::SchemeHostReader(input, *result).run()) {
    result = std::unexpected(ParseError::failure);
  }
  return result;
}

}  // namespace zelk::url
