// The site settings file's codec: what is written, and what the strict reader turns down.
#include <gtest/gtest.h>

#include <string>

#include "site/settings.h"

namespace zelk {
namespace {

// Zoom and spell checking both differ from their defaults of 1.0 and true, so a reader that
// dropped either would not give back an equal value. 1.25 is exact in binary, which lets the
// comparison use plain equality.
SiteSettings sample() {
  SiteSettings settings;
  settings.zoom = 1.25;
  settings.permissions["http://localhost:47110"] = {{SitePermission::notifications, PermissionAnswer::allow},
                                                    {SitePermission::camera, PermissionAnswer::block}};
  settings.permissions["https://app.zelk.example"] = {{SitePermission::geolocation, PermissionAnswer::allow}};
  settings.spell_checking = false;
  return settings;
}

TEST(SiteSettingsFile, IsWrittenInAFixedShapeAndReadBack) {
  const std::string text = serialize_site_settings(sample());
  // The comparison covers indentation, member order and the absence of a final newline, so any
  // change of layout shows up here.
  EXPECT_EQ(text,
            "{\n"
            "  \"zoom\": 1.25,\n"
            "  \"permissions\": {\n"
            "    \"http://localhost:47110\": {\n"
            "      \"notifications\": \"allow\",\n"
            "      \"camera\": \"block\"\n"
            "    },\n"
            "    \"https://app.zelk.example\": {\n"
            "      \"geolocation\": \"allow\"\n"
            "    }\n"
            "  },\n"
            "  \"spell_checking\": false\n"
            "}");
  auto parsed = parse_site_settings(text);
  // A failed parse has to end the test here, because the next line dereferences the result.
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, sample());
  // A whole zoom is still written with a fraction, as 1.0, and an empty permission table stays on
  // one line.
  EXPECT_EQ(serialize_site_settings(SiteSettings{}),
            "{\n  \"zoom\": 1.0,\n  \"permissions\": {},\n  \"spell_checking\": true\n}");
  // A file of an earlier version, without the spelling member, checks spelling.
  auto earlier = parse_site_settings(R"({"zoom": 1.5, "permissions": {}})");
  ASSERT_TRUE(earlier);
  // A missing member falls back to true. The zoom of 1.5, which is not the default, shows that the
  // file was really read and not replaced by default settings.
  EXPECT_TRUE(earlier->spell_checking);
  EXPECT_EQ(earlier->zoom, 1.5);
}

// The table in memory can hold answers that must not reach the file. The writer drops them but
// keeps the origin with an empty object, a shape the reader accepts. Writing "screen" would
// instead produce a file that the reader turns down as a whole.
TEST(SiteSettingsFile, NeverWritesWhatIsNotRemembered) {
  SiteSettings settings;
  settings.permissions["https://app.zelk.example"] = {{SitePermission::screen, PermissionAnswer::allow},
                                                      {SitePermission::clipboard_read, PermissionAnswer::allow}};
  EXPECT_EQ(serialize_site_settings(settings),
            "{\n  \"zoom\": 1.0,\n  \"permissions\": {\n    \"https://app.zelk.example\": {}\n  },\n  "
            "\"spell_checking\": true\n}");
}

TEST(SiteSettingsFile, TheReaderIsStrict) {
  struct Case {
    const char* name;
    // A std::string carries its own length, which the case with a NUL byte at the end depends on.
    std::string text;
    bool accepted;
  };
  // The JSON quotes are part of the value, so it can be spliced in directly as a member name.
  const std::string origin = "\"http://localhost:47110\"";
  // Unknown members are tolerated at the top level but not among an origin's answers, where
  // "camra" fails the file. Repeats are refused everywhere they are tried, even for an ignored
  // member, so no case depends on whether the first or the last one wins. The zoom limits are
  // inclusive: 0.25 and 5 pass, 0.2 and 5.01 do not, and 1e400 does not fit a double. Spell
  // checking may be absent, but when present it must be a boolean; null does not count as absent.
  const Case cases[] = {
      {"the smallest file", R"({"zoom": 1, "permissions": {}})", true},
      {"members in any order, white space around", " \n{\"permissions\": {}, \"zoom\": 0.25}\t\n", true},
      {"other top-level members are ignored", R"({"zoom": 5, "permissions": {}, "later": [1, {"a": 2}]})", true},
      {"an origin with no answers", "{\"zoom\": 1, \"permissions\": {" + origin + ": {}}}", true},
      {"every remembered name",
       "{\"zoom\": 1, \"permissions\": {" + origin +
           R"(: {"notifications": "block", "geolocation": "allow", "camera": "allow", "microphone": "block"}}})",
       true},
      {"spelling off", R"({"zoom": 1, "permissions": {}, "spell_checking": false})", true},
      {"spelling as a number", R"({"zoom": 1, "permissions": {}, "spell_checking": 0})", false},
      {"spelling as text", R"({"zoom": 1, "permissions": {}, "spell_checking": "true"})", false},
      {"spelling null", R"({"zoom": 1, "permissions": {}, "spell_checking": null})", false},
      {"a repeated spelling", R"({"zoom": 1, "permissions": {}, "spell_checking": true, "spell_checking": true})",
       false},
      {"no zoom", R"({"permissions": {}})", false},
      {"no permissions", R"({"zoom": 1})", false},
      {"a repeated zoom", R"({"zoom": 1, "zoom": 2, "permissions": {}})", false},
      {"a repeated origin", "{\"zoom\": 1, \"permissions\": {" + origin + ": {}, " + origin + ": {}}}", false},
      {"a repeated answer",
       "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"camera": "allow", "camera": "block"}}})", false},
      {"a repeated ignored member", R"({"zoom": 1, "permissions": {}, "x": 1, "x": 2})", false},
      {"zoom too small", R"({"zoom": 0.2, "permissions": {}})", false},
      {"zoom too large", R"({"zoom": 5.01, "permissions": {}})", false},
      {"zoom out of any range", R"({"zoom": 1e400, "permissions": {}})", false},
      {"zoom as text", R"({"zoom": "1", "permissions": {}})", false},
      {"zoom null", R"({"zoom": null, "permissions": {}})", false},
      {"permissions as an array", R"({"zoom": 1, "permissions": []})", false},
      {"an address instead of an origin", R"({"zoom": 1, "permissions": {"http://localhost:47110/": {}}})", false},
      {"an origin in capitals", R"({"zoom": 1, "permissions": {"HTTP://localhost:47110": {}}})", false},
      {"an origin of another scheme", R"({"zoom": 1, "permissions": {"file://": {}}})", false},
      {"a misspelled permission", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"camra": "allow"}}})", false},
      {"a permission never remembered", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"screen": "allow"}}})",
       false},
      {"an answer of another word", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"camera": "yes"}}})", false},
      {"an answer in capitals", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"camera": "Allow"}}})", false},
      {"an answer as a boolean", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: {"camera": true}}})", false},
      {"answers as a list", "{\"zoom\": 1, \"permissions\": {" + origin + R"(: ["camera"]}})", false},
      {"a top level that is not an object", "[]", false},
      {"empty", "", false},
      {"cut short", R"({"zoom": 1, "permissions": {)", false},
      {"something after the object", R"({"zoom": 1, "permissions": {}} {})", false},
      {"a comment", R"({"zoom": 1, /* x */ "permissions": {}})", false},
      {"a byte order mark", "\xEF\xBB\xBF{\"zoom\": 1, \"permissions\": {}}", false},
      {"a NUL byte after the object", std::string(R"({"zoom": 1, "permissions": {}})") + '\0', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Just acceptance is checked here; the values read are covered by the round trip above.
    EXPECT_EQ(parse_site_settings(c.text).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace zelk
