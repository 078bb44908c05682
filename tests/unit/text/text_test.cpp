// The text helpers against what their header promises: UTF-8 validity at every edge of Unicode's
// table of well-formed sequences, repair by maximal subparts that always yields valid text and
// leaves valid text alone, the bidirectional controls taken out of valid text only, and ASCII
// classes that never take a byte above 0x7F for a letter.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace {

using namespace std::string_literals;
namespace text = zelk::text;

const std::string FFFD = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string input;
  std::string repaired;  // what to_valid_utf8 gives; the input itself when valid
};

const std::vector<Utf8Case> utf8_cases = {
    {"empty", "", ""},
    {"ASCII with NUL and DEL", "a\0\x7F"s, "a\0\x7F"s},
    {"lowest two-byte", "\xC2\x80", "\xC2\x80"},
    {"highest two-byte", "\xDF\xBF", "\xDF\xBF"},
    {"lowest three-byte", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"lowest four-byte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"overlong lead C1", "\xC1\xBF", FFFD + FFFD},
    {"overlong three-byte", "\xE0\x9F\xBF", FFFD + FFFD + FFFD},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", FFFD + FFFD + FFFD + FFFD},
    {"first surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
    {"past U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
    {"lead F8", "\xF8\x88\x80\x80\x80", FFFD + FFFD + FFFD + FFFD + FFFD},
    {"continuation alone",
     "a\xBF"
     "b",
     "a" + FFFD + "b"},
    {"two-byte cut by ASCII",
     "\xC3"
     "A",
     FFFD + "A"},
    {"four-byte cut after three",
     "\xF0\x9F\x98"
     "\xF0\x9F\x98\x80",
     FFFD + "\xF0\x9F\x98\x80"},
    {"three-byte cut at the end", "x\xE2\x82", "x" + FFFD},
};

TEST(Utf8, ValidityAndRepairAtEveryEdge) {
  for (std::size_t index = 0; index < utf8_cases.size(); ++index) {
    const Utf8Case& c = utf8_cases[index];
    SCOPED_TRACE("case " + std::to_string(index) + ": " + c.name);
    const bool valid = c.repaired == c.input;
    EXPECT_EQ(text::is_valid_utf8(c.input), valid);
    const std::string repaired = text::to_valid_utf8(c.input);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_TRUE(text::is_valid_utf8(repaired));
  }
}

// Every sequence of two bytes: repair always yields valid text, and changes it exactly when
// it was not valid.
TEST(Utf8, RepairIsValidAndKeepsValidTextForEveryBytePair) {
  int mismatches = 0;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string input{static_cast<char>(first), static_cast<char>(second)};
      const std::string repaired = text::to_valid_utf8(input);
      if (!text::is_valid_utf8(repaired) || (repaired == input) != text::is_valid_utf8(input)) {
        if (++mismatches <= 10) {
          ADD_FAILURE() << "bytes " << first << " " << second;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8, BidiControlsAreTakenOutAndNothingElse) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", ""},
      {"a\u202Eb\u2066c", "abc"},
      // Their neighbours in the code charts stay.
      {"\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A", "\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A"},
      {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      // Bytes that are no UTF-8 are kept, and never read as a control: a lone lead byte of one,
      // one cut short, and an overlong form of U+202E.
      {"\xe2\x80", "\xe2\x80"},
      {"\xe2\x80x\xe2\x80\xae", "\xe2\x80x"},
      {"\xf0\x82\x80\xae", "\xf0\x82\x80\xae"},
      {"\xff\xe2\x81\xa6\xfe", "\xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::without_bidi_controls(c.input), c.output);
  }
}

TEST(Ascii, ClassesAndCaseTakeNoByteAbove7F) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    SCOPED_TRACE("byte " + std::to_string(b));
    const bool digit = b >= '0' && b <= '9';
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(text::is_ascii_digit(c), digit);
    EXPECT_EQ(text::is_ascii_alpha(c), upper || lower);
    EXPECT_EQ(text::is_ascii_alphanumeric(c), digit || upper || lower);
    const bool hex = digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    EXPECT_EQ(text::is_ascii_hex_digit(c), hex);
    if (hex) {
      EXPECT_EQ(text::hex_digit_value(c), std::stoi(std::string(1, c), nullptr, 16));
    }
    EXPECT_EQ(text::ascii_lower(c), upper ? static_cast<char>(b + 32) : c);
  }
}

TEST(Ascii, EqualsLowercase) {
  EXPECT_TRUE(text::equals_ascii_lowercase("%2E", "%2e"));
  EXPECT_TRUE(text::equals_ascii_lowercase("HTTPS", "https"));
  EXPECT_TRUE(text::equals_ascii_lowercase("", ""));
  EXPECT_FALSE(text::equals_ascii_lowercase("https", "http"));
  EXPECT_FALSE(text::equals_ascii_lowercase("\xC3\x89", "\xC3\xA9"));  // no case beyond ASCII
}

}  // namespace
