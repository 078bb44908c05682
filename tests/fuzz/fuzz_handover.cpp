// libFuzzer target for the hand-over codec. The first byte picks the message's kind, the rest is
// its bytes. No input may crash the decoder; what it decodes is valid UTF-8 in every field (by a
// check of its own here, not the codec's); encoding decoded fields and decoding them again gives
// the same fields; and fields taken from the input, encoded and decoded, come back as they were
// made valid. An activation token that is accepted is the message's bytes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance.h"
#include "text/text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input (%zu bytes): %.*s\n", what, input.size(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// Well-formed UTF-8 as Unicode's table 3-7 lists it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead <= 0x7F) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

std::vector<std::string> fields_of(const zelk::Handover& handover) {
  std::vector<std::string> fields{handover.cwd};
  fields.insert(fields.end(), handover.args.begin(), handover.args.end());
  return fields;
}

zelk::Handover round_trip(const zelk::Handover& handover, std::string_view input) {
  const std::string text = zelk::encode_handover_text(handover.cwd, handover.args);
  auto again =
      zelk::decode_handover(zelk::HANDOVER_DATA_KIND, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!again) {
    fail("an encoded hand-over does not decode", input);
  }
  return *again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size == 0) {
    return 0;
  }
  static constexpr std::uint64_t KINDS[] = {zelk::HANDOVER_DATA_KIND, zelk::LEGACY_HANDOVER_DATA_KIND,
                                            zelk::ACTIVATION_TOKEN_KIND, 0};
  const std::uint64_t kind = KINDS[data[0] % 4];
  const std::uint8_t* bytes = data + 1;
  const std::size_t length = size - 1;

  auto decoded = zelk::decode_handover(kind, bytes, length);
  if (decoded.has_value() != (kind == zelk::HANDOVER_DATA_KIND || kind == zelk::LEGACY_HANDOVER_DATA_KIND)) {
    fail("a kind is decoded or refused wrongly", input);
  }
  if (decoded) {
    for (const std::string& field : fields_of(*decoded)) {
      if (!valid_utf8(field)) {
        fail("a decoded field is not valid UTF-8", input);
      }
    }
    if (round_trip(*decoded, input) != *decoded) {
      fail("decoded fields do not survive encoding and decoding", input);
    }
  }

  // The input's own fields, split where the encoder would put its separators.
  zelk::Handover own;
  std::vector<std::string> pieces{std::string()};
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(bytes[i]);
    }
  }
  own.cwd = pieces.front();
  own.args.assign(pieces.begin() + 1, pieces.end());
  zelk::Handover valid{zelk::text::to_valid_utf8(own.cwd), {}};
  for (const std::string& arg : own.args) {
    valid.args.push_back(zelk::text::to_valid_utf8(arg));
  }
  if (round_trip(own, input) != valid) {
    fail("fields do not come back from encoding and decoding", input);
  }

  if (auto token = zelk::decode_activation_token(std::span(bytes, length))) {
    if (*token != std::string_view(reinterpret_cast<const char*>(bytes), length) || !valid_utf8(*token)) {
      fail("an accepted token is not the message's bytes", input);
    }
  }
  return 0;
}
