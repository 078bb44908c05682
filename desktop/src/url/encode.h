// Internal to the URL parser: the percent-encode sets as byte tables, and percent-encoding and
// -decoding.
//
// The parser works on UTF-8 bytes rather than code points. That is exact because every byte
// of a multi-byte sequence is >= 0x80 and every encode set holds all of those, so encoding a
// code point is the same as encoding each of its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace zelk::url::detail {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet with(ByteSet set, std::string_view extra) {
  for (char c : extra) {
    set[static_cast<unsigned char>(c)] = true;
  }
  return set;
}

constexpr ByteSet make_c0_control_set() {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) {
    set[b] = b < 0x20 || b > 0x7E;
  }
  return set;
}

inline constexpr ByteSet c0_control_set = make_c0_control_set();
inline constexpr ByteSet fragment_set = with(c0_control_set, " \"<>`");
inline constexpr ByteSet query_set = with(c0_control_set, " \"#<>");
inline constexpr ByteSet special_query_set = with(query_set, "'");
inline constexpr ByteSet path_set = with(query_set, "?^`{}");
inline constexpr ByteSet userinfo_set = with(path_set, "/:;=@[\\]|");

inline constexpr std::string_view upper_hex = "0123456789ABCDEF";

using text::ascii_lower;
using text::hex_digit_value;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;

// Written for each string the host parser writes to: the URL's own std::string, and the scheme
// and host reading's in-place string.
template <class String>
void percent_encode_byte(unsigned char byte, String& out) {
  out += '%';
  out += upper_hex[byte >> 4];
  out += upper_hex[byte & 0xF];
}

template <class String>
void append_encoded(char c, const ByteSet& set, String& out) {
  auto byte = static_cast<unsigned char>(c);
  if (set[byte]) {
    percent_encode_byte(byte, out);
  } else {
    out += c;
  }
}

// The byte-sequence percent-decoding, appended to `out`: "%" followed by two hex digits becomes
// that byte, any other byte (a lone "%" included) stays.
template <class String>
void percent_decode(std::string_view input, String& out) {
  out.reserve(out.size() + input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
}

}  // namespace zelk::url::detail
