// Internal to the URL parser: what the full parse and the scheme and host reading share before
// the host: the trimming of the input, tabs and newlines, the scheme's bytes, the special
// schemes and Windows drive letters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "url/encode.h"
#include "url/url.h"

namespace zelk::url::detail {

constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The input without its leading and trailing C0 controls and spaces.
constexpr std::string_view trim_c0_control_or_space(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  return input;
}

constexpr ByteSet make_scheme_stops() {
  ByteSet stops{};
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<char>(b);
    stops[b] = !(text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.');
  }
  return stops;
}
// The bytes that end a scheme.
inline constexpr ByteSet scheme_stops = make_scheme_stops();

struct SchemeInfo {
  bool special = false;
  bool file = false;
  std::optional<std::uint16_t> default_port;
};

// `scheme` lowercase, without ":".
inline SchemeInfo scheme_info(std::string_view scheme) {
  if (scheme == "file") {
    return {true, true, std::nullopt};
  }
  auto port = default_port(scheme);
  return {port.has_value(), false, port};
}

constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace zelk::url::detail
