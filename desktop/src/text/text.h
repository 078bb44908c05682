// ASCII and UTF-8 helpers for the core. Every function is pure: it reads only its arguments,
// knows no locale (ASCII means the bytes 0x00 to 0x7F, whatever the system's settings), and
// allocates nothing unless it returns a std::string. UTF-8 is valid as Unicode defines it: no
// overlong form, no surrogate, nothing above U+10FFFF. Repair replaces each maximal invalid
// subpart with one U+FFFD, as a browser decodes text, so every platform gives the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit; `c` must be one.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` equals `lower` once ASCII-lowercased; `lower` must be lowercase already.
constexpr bool equals_ascii_lowercase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `bytes` with each maximal invalid subpart replaced by U+FFFD: valid UTF-8 for any input, and
// `bytes` itself when it is valid.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// The invisible controls that reorder the text around them: the bidirectional marks (U+061C,
// U+200E, U+200F), embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to U+2069).
// Shown to a user they make one text read as another ("exe.txt" turned around, for instance).
constexpr bool is_bidi_control(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// `text` without those controls; every other byte, valid UTF-8 or not, stays as it is.
[[nodiscard]] std::string without_bidi_controls(std::string_view text);

// The scalar value whose sequence starts at `at` (< text.size()) and its length in bytes; where no
// valid sequence starts, the length of the maximal subpart one U+FFFD stands for, and no value.
struct Scalar {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};
[[nodiscard]] Scalar scalar_at(std::string_view text, std::size_t at);

// A double-quoted literal that is valid JavaScript and JSON: '"', '\' and '<' escaped, every
// character below U+0020 as \u00XX, everything else copied as it is.
[[nodiscard]] std::string to_js_string_literal(std::string_view text);

}  // namespace zelk::text
