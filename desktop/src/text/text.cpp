// One table of valid sequences (Unicode's table 3-7) serves both the check and the repair: a
// lead byte gives the length and the range of the second byte, every later byte is 80..BF.
#include "text/text.h"

#include <cstdint>

namespace zelk::text {
namespace {

struct Lead {
  std::size_t length = 0;  // 0: not a lead byte
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

constexpr Lead lead_of(std::uint8_t byte) {
  if (byte < 0x80) return {1};
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  if (byte == 0xE0) return {3, 0xA0};
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3};
  if (byte == 0xF0) return {4, 0x90};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (byte >= 0xF1 && byte <= 0xF3) return {4};
  return {};
}

// How many bytes from `at` belong to the sequence the lead byte there starts: all of them when
// it is complete, else the maximal subpart that a replacement stands for (at least one byte).
struct Run {
  std::size_t length;
  bool valid;
};

Run run_at(std::string_view text, std::size_t at) {
  const Lead lead = lead_of(static_cast<std::uint8_t>(text[at]));
  if (lead.length == 0) {
    return {1, false};
  }
  std::size_t k = at + 1;
  for (std::size_t seen = 1; seen < lead.length; ++seen, ++k) {
    const std::uint8_t low = seen == 1 ? lead.low : 0x80;
    const std::uint8_t high = seen == 1 ? lead.high : 0xBF;
    if (k >= text.size() || static_cast<std::uint8_t>(text[k]) < low || static_cast<std::uint8_t>(text[k]) > high) {
      return {k - at, false};
    }
  }
  return {lead.length, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Run run = run_at(text, at);
    if (!run.valid) {
      return false;
    }
    at += run.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Run run = run_at(bytes, at);
    if (run.valid) {
      out.append(bytes.substr(at, run.length));
    } else {
      out += replacement;
    }
    at += run.length;
  }
  return out;
}

Scalar scalar_at(std::string_view text, std::size_t at) {
  const Run run = run_at(text, at);
  if (!run.valid) {
    return {0, run.length, false};
  }
  const std::string_view piece = text.substr(at, run.length);
  char32_t code = static_cast<std::uint8_t>(piece[0]);
  if (piece.size() > 1) {
    code &= 0x7F >> piece.size();
    for (const char byte : piece.substr(1)) {
      code = (code << 6) | (static_cast<std::uint8_t>(byte) & 0x3F);
    }
  }
  return {code, run.length, true};
}

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Scalar scalar = scalar_at(text, at);
    if (!(scalar.valid && is_bidi_control(scalar.code))) {
      out.append(text.substr(at, scalar.length));
    }
    at += scalar.length;
  }
  return out;
}

std::string to_js_string_literal(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Byte by byte is scalar by scalar here: only ASCII is ever escaped, and UTF-8 never uses
  // ASCII bytes inside a multi-byte sequence.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '<') {
      out += "\\u003c";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace zelk::text
