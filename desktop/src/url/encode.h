// Internal to the URL parser: the percent-encode sets as byte tables, percent-encoding and
// -decoding, and the UTF-8 clean-up that turns arbitrary bytes into a scalar value string.
//
// The parser works on UTF-8 bytes rather than code points. That is exact because every byte
// of a multi-byte sequence is >= 0x80 and every encode set holds all of those, so encoding a
// code point is the same as encoding each of its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

inline void percent_encode_byte(unsigned char byte, std::string& out) {
  out += '%';
  out += upper_hex[byte >> 4];
  out += upper_hex[byte & 0xF];
}

inline void append_encoded(char c, const ByteSet& set, std::string& out) {
  auto byte = static_cast<unsigned char>(c);
  if (set[byte]) {
    percent_encode_byte(byte, out);
  } else {
    out += c;
  }
}

constexpr bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The byte-sequence percent-decoding: "%" followed by two hex digits becomes that byte, any
// other byte (a lone "%" included) stays.
inline std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and values above U+10FFFF are not valid).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  if (i + need >= s.size()) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lower || b > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// UTF-8 decoding with replacement, as the Encoding Standard does it: each maximal invalid
// subpart becomes one U+FFFD, so the result is valid UTF-8 for any input.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace zelk::url::detail
