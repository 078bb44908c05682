// The hand-over text codec. Decoding follows the usual "maximal subpart" rule for invalid
// UTF-8, so both platforms replace the same bytes with the same number of U+FFFD.
#include <algorithm>
#include <cstdint>
#include <string>

#include "instance/instance.h"
#include "text/text.h"

namespace zelk {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The first byte carries the length mark and the top bits, and each later byte carries six more:
// 0x20AC becomes E2 82 AC. Nothing is checked here, so the caller must keep surrogates out.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The result holds at least one piece, even for an empty text, which is why decode_handover can
// take front() and begin() + 1 unchecked. Neighbouring separators give an empty piece, so
// arguments keep their positions.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    // After a trailing separator this equals the text's size; find then fails and substr adds a
    // last, empty piece.
    start = at + 1;
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    // The bound is tested before the next unit is read, so a lead surrogate at the very end falls
    // through to the replacement.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const std::uint32_t trail = text[i + 1];
      // Each half gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only this unit is consumed: D800 0041 gives U+FFFD and then "A".
      out += REPLACEMENT;
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

std::string encode_handover_text(std::string_view cwd, std::span<const std::string> args) {
  std::string text = zelk::text::to_valid_utf8(cwd);
  for (const std::string& arg : args) {
    text += HANDOVER_SEPARATOR;
    text += zelk::text::to_valid_utf8(arg);
  }
  return text;
}

std::optional<std::string> decode_activation_token(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > MAX_ACTIVATION_TOKEN_SIZE) {
    return std::nullopt;
  }
  std::string token(bytes.begin(), bytes.end());
  const bool control = std::any_of(token.begin(), token.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would compare as negative and every non-ASCII token
    // would count as holding a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control || !text::is_valid_utf8(token)) {
    return std::nullopt;
  }
  return token;
}

std::optional<Handover> decode_handover(std::uint64_t kind, const std::uint8_t* data, std::size_t size) {
  if (kind != HANDOVER_DATA_KIND && kind != LEGACY_HANDOVER_DATA_KIND) {
    return std::nullopt;
  }
  std::string_view bytes;
  if (data != nullptr) {
    bytes = std::string_view(reinterpret_cast<const char*>(data), size);
  }
  char separator = HANDOVER_SEPARATOR;
  if (kind == LEGACY_HANDOVER_DATA_KIND) {
    // Without a NUL, find returns npos and the whole text stays. Cutting before the split keeps
    // bytes after the terminator out of the arguments.
    bytes = bytes.substr(0, bytes.find('\0'));
    separator = LEGACY_HANDOVER_SEPARATOR;
  }
  // Separators are ASCII and replacement never yields one, so splitting after decoding is the
  // same as decoding each piece.
  std::vector<std::string> pieces = split(zelk::text::to_valid_utf8(bytes), separator);
  Handover handover;
  handover.cwd = std::move(pieces.front());
  handover.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return handover;
}

}  // namespace zelk
