/*
 * Pins the byte formats that pass between copies of the program: a folder and its arguments become
 * one text with NUL between the pieces, and such a text becomes a Handover again. The encoder and
 * decoder are first held to separate tables of exact bytes, then run back to back, so a mistake
 * they share cannot cancel out unseen. The conversions to valid UTF-8 and the check of activation
 * tokens have tables of their own. The tests share no state, and each row is traced by its name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "text/text.h"

namespace zelk {
namespace {

using namespace std::string_literals;

// The three UTF-8 bytes of U+FFFD. Being a std::string, it can be joined with + to literals and to
// itself.
const std::string FFFD = "\xEF\xBF\xBD";

// The length comes from the string and not from a search for NUL, so texts with NULs inside reach
// the decoder whole.
std::optional<Handover> decode(std::uint64_t kind, const std::string& bytes) {
  return decode_handover(kind, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The s suffix on the expected texts matters: without it a literal would end at its first NUL.
TEST(HandoverEncode, FieldsInOrderSeparatedByNul) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::string expected;
  };
  // An unknown folder still leaves its separator, so the first piece is the folder in each text:
  // "" with p gives NUL p. In the last row D FF becomes D and one U+FFFD, while the encoded
  // surrogate ED A0 80 becomes three.
  const std::vector<Case> cases = {
      {"folder, program and two arguments", "D", {"/usr/bin/zelk", "a", "b"}, "D\0/usr/bin/zelk\0a\0b"s},
      {"empty argument gives two NULs in a row", "D", {"/usr/bin/zelk", "", "b"}, "D\0/usr/bin/zelk\0\0b"s},
      {"vertical bar is kept", "D", {"p", "x|y"}, "D\0p\0x|y"s},
      {"no arguments: the folder alone", "/home/u", {}, "/home/u"},
      {"unknown folder is empty", "", {"p"}, "\0p"s},
      {"nothing at all", "", {}, ""},
      {"non-ASCII is kept",
       "/tmp/\xC3\xA9t\xC3\xA9",
       {"\xF0\x9D\x84\x9E"},
       "/tmp/\xC3\xA9t\xC3\xA9\0\xF0\x9D\x84\x9E"s},
      {"invalid UTF-8 is replaced",
       "D\xFF",
       {"a\xC3", "\xED\xA0\x80"},
       "D" + FFFD + "\0a"s + FFFD + "\0"s + FFFD + FFFD + FFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_handover_text(c.cwd, c.args), c.expected);
  }
}

// An empty optional means that the message is no hand-over, which differs from a Handover whose
// folder and arguments are empty.
TEST(HandoverDecode, KindsSeparatorsAndPieces) {
  struct Case {
    const char* name;
    std::uint64_t kind;
    std::string bytes;
    std::optional<Handover> expected;
  };
  // The pieces are one more than the separators, so a single NUL gives an empty folder and one
  // empty argument. In the truncated row, E2 82 becomes one U+FFFD and the NUL after it still
  // separates. Kinds 1541 and 1544 lie just outside the two accepted ones, 1542 and 1543. The kind
  // above 32 bits has 1543 in its low half, so a decoder that narrowed the number would wrongly
  // take it.
  const std::vector<Case> cases = {
      {"folder D with a and b", HANDOVER_DATA_KIND, "D\0/usr/bin/zelk\0a\0b"s,
       Handover{"D", {"/usr/bin/zelk", "a", "b"}}},
      {"empty argument arrives empty", HANDOVER_DATA_KIND, "D\0p\0\0b"s, Handover{"D", {"p", "", "b"}}},
      {"bar survives the current kind", HANDOVER_DATA_KIND, "D\0p\0x|y"s, Handover{"D", {"p", "x|y"}}},
      {"bar splits under the legacy kind", LEGACY_HANDOVER_DATA_KIND, "D|p|x|y", Handover{"D", {"p", "x", "y"}}},
      {"legacy text ends at the first NUL", LEGACY_HANDOVER_DATA_KIND, "D|p\0|q|r"s, Handover{"D", {"p"}}},
      {"legacy text starting with NUL is empty", LEGACY_HANDOVER_DATA_KIND, "\0D|p"s, Handover{"", {}}},
      {"NUL under the current kind separates", HANDOVER_DATA_KIND, "D|x\0y"s, Handover{"D|x", {"y"}}},
      {"empty text", HANDOVER_DATA_KIND, "", Handover{"", {}}},
      {"empty legacy text", LEGACY_HANDOVER_DATA_KIND, "", Handover{"", {}}},
      {"one separator gives two pieces", HANDOVER_DATA_KIND, "\0"s, Handover{"", {""}}},
      {"trailing separator gives an empty last piece", HANDOVER_DATA_KIND, "D\0a\0"s, Handover{"D", {"a", ""}}},
      {"invalid UTF-8 becomes U+FFFD", HANDOVER_DATA_KIND, "D\xFF\0a\xC3"s, Handover{"D" + FFFD, {"a" + FFFD}}},
      {"truncated sequence before a separator", HANDOVER_DATA_KIND, "\xE2\x82\0\xE2\x82\xAC"s,
       Handover{FFFD, {"\xE2\x82\xAC"}}},
      {"kind 0 is consumed", 0, "D\0a"s, std::nullopt},
      {"kind 1541 is consumed", 1541, "D\0a"s, std::nullopt},
      {"kind 1544 is consumed", 1544, "D\0a"s, std::nullopt},
      {"kind above 32 bits is consumed", (std::uint64_t{1} << 32) | HANDOVER_DATA_KIND, "D\0a"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.kind, c.bytes), c.expected);
  }
}

// The size of 17 shows that the length is not believed when there is no data. An unknown kind is
// still refused, with or without data.
TEST(HandoverDecode, NullDataIsAnEmptyText) {
  for (std::uint64_t kind : {HANDOVER_DATA_KIND, LEGACY_HANDOVER_DATA_KIND}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(decode_handover(kind, nullptr, 17), (Handover{"", {}}));
  }
  EXPECT_EQ(decode_handover(7, nullptr, 0), std::nullopt);
}

// This holds for valid UTF-8 without NULs, as other input is replaced or split. No arguments
// encode to an empty text and one empty argument to a single NUL, which keeps the two apart.
TEST(HandoverCodec, DecodingWhatWasEncodedGivesItBack) {
  const std::vector<Handover> cases = {
      {"D", {"/usr/bin/zelk", "a", "b"}},
      {"", {}},
      {"", {""}},
      {"/srv/\xE6\x97\xA5\xE6\x9C\xAC", {"p", "", "", "x|y", "--flag=\xF0\x9F\x98\x80"}},
  };
  for (const Handover& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(decode(HANDOVER_DATA_KIND, encode_handover_text(c.cwd, c.args)), c);
  }
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A sequence cut short counts once for the bytes that could have begun a character: E1 80 before
  // A gives one U+FFFD, and the A survives. ED A0 80 gives three, because A0 may not follow ED and
  // each byte then stands alone. That A is a literal of its own, since \x80A would be read as one
  // escape.
  const std::vector<Case> cases = {
      {"ASCII", "abc", "abc"},
      {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
      {"lone continuation byte", "\x80", FFFD},
      {"overlong two-byte lead", "\xC0\xAF", FFFD + FFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
      {"encoded surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"invalid lead F5", "\xF5\x80", FFFD + FFFD},
      {"truncated three bytes then ASCII",
       "\xE1\x80"
       "A",
       FFFD + "A"},
      {"truncated four bytes at the end", "\xF0\x90\x80", FFFD},
      {"two truncated sequences", "\xE2\x82\xE2\x82", FFFD + FFFD},
      {"NUL is kept", "a\0b"s, "a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::to_valid_utf8(c.input), c.expected);
  }
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacements) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ASCII", u"C:\\Users", "C:\\Users"},
      {"BMP characters", u"\u00E9\u20AC\uFFFF", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {"surrogate pair", u"\U0001D11E", "\xF0\x9D\x84\x9E"},
      {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD800), "a" + FFFD},
      {"lone low surrogate", std::u16string{char16_t(0xDC00), u'b'}, FFFD + "b"},
      {"high surrogate before a letter", std::u16string{char16_t(0xD83D), u'x'}, FFFD + "x"},
      {"pair in the wrong order", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, FFFD + FFFD},
      {"NUL is kept", std::u16string{u'a', u'\0', u'b'}, "a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.input), c.expected);
  }
}

TEST(ActivationToken, ATokenAWindowSystemCanTake) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // The limit counts bytes and is itself allowed: one byte more is refused. Control characters and
  // invalid UTF-8 refuse the whole token; nothing is repaired here, unlike in a hand-over's text.
  const std::vector<Case> cases = {
      {"Wayland token", "abc", "abc"},
      {"X11 startup id", "host-1234-zelk_TIME98765", "host-1234-zelk_TIME98765"},
      {"UTF-8", "t\xC3\xA9", "t\xC3\xA9"},
      {"the largest", std::string(MAX_ACTIVATION_TOKEN_SIZE, 't'), std::string(MAX_ACTIVATION_TOKEN_SIZE, 't')},
      {"empty", "", std::nullopt},
      {"too long", std::string(MAX_ACTIVATION_TOKEN_SIZE + 1, 't'), std::nullopt},
      {"line break", "a\nb", std::nullopt},
      {"NUL", "a\0b"s, std::nullopt},
      {"DEL", "a\x7F", std::nullopt},
      {"invalid UTF-8", "a\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(decode_activation_token(std::span(data, c.bytes.size())), c.expected);
  }
  // It is no hand-over.
  EXPECT_EQ(decode(ACTIVATION_TOKEN_KIND, "D\0a"s), std::nullopt);
}

}  // namespace
}  // namespace zelk
