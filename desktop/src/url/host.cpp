// The host parser. An ASCII domain without "%" (nearly every host) is lowercased straight into
// the output with no copy; percent-encoded and international names go through a decoded copy
// and ICU. A name whose last label is a number is an IPv4 address or a failure, never a domain.
#include "url/host.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>

#include "url/encode.h"

namespace zelk::url::detail {
namespace {

constexpr bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr unsigned char forbidden = 1;       // a forbidden domain code point
constexpr unsigned char needs_decoding = 2;  // "%" or a byte of a non-ASCII code point

constexpr std::array<unsigned char, 256> make_domain_bytes() {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    if (is_forbidden_host_byte(byte) || byte <= 0x1F || byte == '%' || byte == 0x7F) table[b] |= forbidden;
    if (byte == '%' || byte >= 0x80) table[b] |= needs_decoding;
  }
  return table;
}
constexpr std::array<unsigned char, 256> domain_bytes = make_domain_bytes();

// Appends `text` lowercased and returns the union of its bytes' kinds.
template <class String>
unsigned append_lowercase(std::string_view text, String& out) {
  const std::size_t at = out.size();
  out.append(text);
  unsigned kinds = 0;
  char* const end = out.data() + out.size();
  for (char* c = out.data() + at; c != end; ++c) {
    kinds |= domain_bytes[static_cast<unsigned char>(*c)];
    *c = ascii_lower(*c);
  }
  return kinds;
}

// Numbers are saturated here: anything past 2^32 fails the range checks all the same, and
// saturating keeps "0x" followed by a hundred digits from overflowing.
constexpr std::uint64_t ipv4_saturated = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > ipv4_saturated) {
      value = ipv4_saturated;
    }
  }
  return value;
}

std::string_view without_one_trailing_dot(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
  }
  return s;
}

bool ends_in_a_number(std::string_view domain) {
  std::string_view rest = without_one_trailing_dot(domain);
  // Back over the last label while it could still be a number: a byte that is neither a hex
  // digit nor "x" makes it a name, which nearly every host's last label is.
  std::size_t start = rest.size();
  for (; start > 0 && rest[start - 1] != '.'; --start) {
    const char c = rest[start - 1];
    if (!is_ascii_hex_digit(c) && c != 'x' && c != 'X') {
      return false;
    }
  }
  std::string_view last = rest.substr(start);
  if (last.empty()) {
    return false;
  }
  bool all_digits = true;
  for (char c : last) {
    all_digits = all_digits && is_ascii_digit(c);
  }
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::string_view rest = without_one_trailing_dot(input);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (count == 4) {
      return std::nullopt;  // more than four parts
    }
    auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) {
    return std::nullopt;
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

template <class String>
void serialize_ipv4(std::uint32_t address, String& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::array<char, 3> digits{};
    auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), (address >> shift) & 0xFF);
    (void)error;  // three digits always hold a byte
    out.append(digits.data(), end);
    if (shift != 0) {
      out += '.';
    }
  }
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':' || p + 1 >= n) {
      return std::nullopt;
    }
    p += 2;
    compress = ++piece_index;
  }
  while (p < n) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (input[p] == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && is_ascii_hex_digit(input[p])) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(input[p]));
      ++p;
      ++length;
    }
    if (p < n && input[p] == '.') {
      if (length == 0) {
        return std::nullopt;
      }
      p -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (p < n) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_ascii_digit(input[p])) {
          return std::nullopt;
        }
        while (p < n && is_ascii_digit(input[p])) {
          auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // a leading zero
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return std::nullopt;
          }
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      if (p >= n) {
        return std::nullopt;
      }
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, which "::" replaces.
std::optional<std::size_t> compressed_piece_index(const Ipv6& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) {
        found_index = i;
      }
      ++found_size;
    }
  }
  if (found_size > longest_size) {
    return found_index;
  }
  return longest_index;
}

template <class String>
void serialize_ipv6(const Ipv6& address, String& out) {
  static constexpr std::string_view hex = "0123456789abcdef";
  auto compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) {
      continue;
    }
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += hex[digit];
        started = true;
      }
    }
    if (i != 7) {
      out += ':';
    }
  }
}

template <class String>
std::optional<HostType> parse_opaque_host(std::string_view input, String& out) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  for (char c : input) {
    append_encoded(c, c0_control_set, out);
  }
  return input.empty() ? HostType::empty : HostType::opaque;
}

// Ends the domain that out[mark...] holds (lowercase ASCII, checked for forbidden bytes): it is
// a domain, or the IPv4 address it spells. `out` is restored to `mark` on failure.
template <class String>
std::optional<HostType> finish_domain(String& out, std::size_t mark) {
  std::string_view domain(out.data() + mark, out.size() - mark);
  if (!ends_in_a_number(domain)) {
    return HostType::domain;
  }
  auto address = parse_ipv4(domain);
  out.resize(mark);
  if (!address) {
    return std::nullopt;
  }
  serialize_ipv4(*address, out);
  return HostType::ipv4;
}

// Appends a decoded or converted domain lowercased; it must be ASCII without forbidden bytes.
template <class String>
std::optional<HostType> append_ascii_domain(std::string_view domain, String& out, std::size_t mark) {
  if (domain.empty() || (append_lowercase(domain, out) & (forbidden | needs_decoding)) != 0) {
    out.resize(mark);
    return std::nullopt;
  }
  return finish_domain(out, mark);
}

}  // namespace

template <class String>
std::optional<HostType> parse_host(std::string_view input, bool is_opaque, String& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::nullopt;
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::nullopt;
    }
    out += '[';
    serialize_ipv6(*address, out);
    out += ']';
    return HostType::ipv6;
  }
  if (is_opaque) {
    return parse_opaque_host(input, out);
  }

  const std::size_t mark = out.size();
  // Nearly every host is plain ASCII: lowercased straight into place, and done.
  unsigned kinds = append_lowercase(input, out);
  if ((kinds & needs_decoding) == 0) {
    if ((kinds & forbidden) != 0) {
      out.resize(mark);
      return std::nullopt;
    }
    return finish_domain(out, mark);
  }
  out.resize(mark);

  // The copies are of the caller's kind of string: in place for the scheme and host reading.
  String decoded;
  percent_decode(input, decoded);
  bool ascii = true;
  for (char c : decoded) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    return append_ascii_domain(decoded, out, mark);
  }
  // Invalid UTF-8 would decode to U+FFFD, which IDNA always rejects.
  if (!text::is_valid_utf8(decoded)) {
    return std::nullopt;
  }
  String converted;
  converted.resize(decoded.size() + 64);
  auto length = domain_to_ascii(decoded, std::span(converted.data(), converted.size()));
  if (length && *length > converted.size()) {
    converted.resize(*length);
    length = domain_to_ascii(decoded, std::span(converted.data(), converted.size()));
  }
  if (!length || *length > converted.size()) {
    return std::nullopt;
  }
  converted.resize(*length);
  return append_ascii_domain(converted, out, mark);
}

template std::optional<HostType> parse_host(std::string_view, bool, std::string&);
template std::optional<HostType> parse_host(std::string_view, bool, HostText&);

}  // namespace zelk::url::detail
