/*
 * Checks the text codec that turns a table of window labels and snapshots into JSON and back.
 * serialize_state_file has one exact layout, while parse_state_file also takes reordered fields,
 * unknown members and a compact array of ten values. Reading is all or nothing: one bad entry
 * refuses the whole text with invalid_input. The cases share one sample entry, kept both as JSON
 * members and as a snapshot, and the two must be changed together.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/window_state.h"

namespace zelk {
namespace {

// Sizes are unsigned and positions signed, both of 32 bits, so these are the outermost values that
// the codec has to carry.
constexpr auto U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();

// The members of the entry "main" in object form.
std::string entry_object(const std::string& fields) { return R"({"main": {)" + fields + "}}"; }

// The enclosing braces are left out so that a case can put further members before or after these,
// or cut some off the front.
const std::string TEN_FIELDS = R"("width": 800, "height": 600, "x": -10, "y": 20, "prev_x": 30, "prev_y": -40,)"
                               R"( "maximized": true, "visible": false, "decorated": false, "fullscreen": true)";

// The six numbers all differ, so two fields mixed up by the reader would show. The order is also
// that of the array form.
const WindowSnapshot TEN_FIELDS_SNAPSHOT{800, 600, -10, 20, 30, -40, true, false, false, true};

TEST(StateFileCodec, WritesTheExactFormat) {
  const StateTable table{{"main", {1440, 900, 240, -90, 12, 34, false, true, true, false}}};
  EXPECT_EQ(serialize_state_file(table),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1440,\n"
            "    \"height\": 900,\n"
            "    \"x\": 240,\n"
            "    \"y\": -90,\n"
            "    \"prev_x\": 12,\n"
            "    \"prev_y\": 34,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty table is written without any line break inside the braces.
  EXPECT_EQ(serialize_state_file({}), "{}");
}

TEST(StateFileCodec, EscapesLabels) {
  const StateTable table{{"a\"b\\c\n\x01/\xC3\xA9", empty_snapshot()}};
  const std::string text = serialize_state_file(table);
  // The middle piece is an ordinary literal because a raw one would hold the text of the hex
  // escapes instead of the two bytes.
  EXPECT_NE(text.find(R"("a\"b\\c\n\u0001/)"
                      "\xC3\xA9"
                      R"(": {)"),
            std::string::npos)
      << text;
}

TEST(StateFileCodec, RoundTrips) {
  // The second and third labels of the last table are an empty one and one that needs escapes, and
  // their numbers sit at the ends of the ranges.
  const std::vector<StateTable> tables = {
      {},
      {{"main", empty_snapshot()}},
      {{"main", TEN_FIELDS_SNAPSHOT},
       {"", {U32_MAX, 0, I32_MIN, I32_MAX, I32_MAX, I32_MIN, true, true, true, true}},
       {"quote\" back\\ tab\t \xE2\x82\xAC", {1, U32_MAX, 0, -1, 1, 0, false, false, false, false}}},
  };
  for (std::size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    const std::string text = serialize_state_file(tables[i]);
    auto parsed = parse_state_file(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, tables[i]);
    // Writing the parsed table again must give the same text, so loading and saving without a
    // change leaves the content as it was.
    EXPECT_EQ(serialize_state_file(*parsed), text);
  }
}

TEST(StateFileCodec, AcceptsEveryPermittedShape) {
  struct Case {
    const char* name;
    std::string text;
    StateTable expected;
  };
  // Unknown members may hold anything and may even repeat, as "note" does, and a "width" nested
  // inside one is not taken for the field. Minus zero is accepted even for the unsigned width.
  // That case also shows what empty_snapshot holds: zero numbers, with just visible and decorated
  // set.
  const std::vector<Case> cases = {
      {"empty table", "{}", {}},
      {"white space around", " \t\r\n{ }\n\n ", {}},
      {"fields in file order", entry_object(TEN_FIELDS), {{"main", TEN_FIELDS_SNAPSHOT}}},
      {"fields in another order",
       R"({"main": {"fullscreen": true, "prev_y": -40, "decorated": false, "x": -10, "visible": false,)"
       R"( "height": 600, "maximized": true, "y": 20, "width": 800, "prev_x": 30}})",
       {{"main", TEN_FIELDS_SNAPSHOT}}},
      {"other members ignored, whatever they hold",
       entry_object(R"("note": "x", "n": null, "f": 1.5, "deep": {"a": [1, {"width": true}], "b": {}},)"
                    R"( "list": [[], [1, 2, 3]], "note": 2, )" +
                    TEN_FIELDS),
       {{"main", TEN_FIELDS_SNAPSHOT}}},
      {"array of ten",
       R"({"main": [800, 600, -10, 20, 30, -40, true, false, false, true]})",
       {{"main", TEN_FIELDS_SNAPSHOT}}},
      {"limits of each range",
       R"({"w": [4294967295, 0, -2147483648, 2147483647, -2147483648, 2147483647, false, true, true, false]})",
       {{"w", {U32_MAX, 0, I32_MIN, I32_MAX, I32_MIN, I32_MAX, false, true, true, false}}}},
      {"negative zero is zero", R"({"w": [-0, 0, -0, 0, 0, 0, false, true, true, false]})", {{"w", empty_snapshot()}}},
      {"several windows, both forms",
       R"({"a": [1, 2, 3, 4, 5, 6, true, true, true, true], "b": {)" + TEN_FIELDS + "}}",
       {{"a", {1, 2, 3, 4, 5, 6, true, true, true, true}}, {"b", TEN_FIELDS_SNAPSHOT}}},
      {"escaped label",
       R"({"a\u0022\n\u00e9": [0, 0, 0, 0, 0, 0, false, true, true, false]})",
       {{"a\"\n\xC3\xA9", empty_snapshot()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_state_file(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(StateFileCodec, RejectsTheWholeFile) {
  // The brackets are left out so that a case can add an eleventh value or nest the list.
  const std::string ten = "800, 600, -10, 20, 30, -40, true, false, false, true";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty input", ""},
      {"only white space", "  \n"},
      {"not JSON", "window state"},
      {"truncated", R"({"main": {"width": 800)"},
      {"top level is an array", "[]"},
      {"top level is a string", R"("main")"},
      {"top level is null", "null"},
      {"entry is a number", R"({"main": 1})"},
      {"entry is null", R"({"main": null})"},
      {"entry is a string", R"({"main": "800x600"})"},
      {"missing field", entry_object(R"("width": 800, "height": 600, "x": -10, "y": 20, "prev_x": 30,)"
                                     R"( "prev_y": -40, "maximized": true, "visible": false, "decorated": false)")},
      {"empty entry object", R"({"main": {}})"},
      {"repeated field", entry_object(TEN_FIELDS + R"(, "x": -10)")},
      {"repeated label", R"({"m": [1, 1, 1, 1, 1, 1, true, true, true, true], "m": [)" + ten + "]}"},
      {"repeated label, object and array", R"({"main": [)" + ten + R"(], "main": {)" + TEN_FIELDS + "}}"},
      {"repeated label, written two ways", R"({"\u006d": [)" + ten + R"(], "m": [)" + ten + "]}"},
      {"width negative", entry_object(R"("width": -1, )" + TEN_FIELDS.substr(TEN_FIELDS.find("\"height\"")))},
      {"height above 32 bits",
       entry_object(R"("width": 1, "height": 4294967296, )" + TEN_FIELDS.substr(TEN_FIELDS.find("\"x\"")))},
      {"x above signed 32 bits", R"({"w": [1, 1, 2147483648, 0, 0, 0, true, true, true, true]})"},
      {"prev_y below signed 32 bits", R"({"w": [1, 1, 0, 0, 0, -2147483649, true, true, true, true]})"},
      {"number beyond 64 bits", R"({"w": [1, 1, 0, 0, 0, 99999999999999999999999, true, true, true, true]})"},
      {"fraction for a size", R"({"w": [1.0, 1, 0, 0, 0, 0, true, true, true, true]})"},
      {"exponent for a position", R"({"w": [1, 1, 1e2, 0, 0, 0, true, true, true, true]})"},
      {"number for a flag", R"({"w": [1, 1, 0, 0, 0, 0, 1, true, true, true]})"},
      {"flag for a number", R"({"w": [true, 1, 0, 0, 0, 0, true, true, true, true]})"},
      {"string for a number", R"({"w": ["1", 1, 0, 0, 0, 0, true, true, true, true]})"},
      {"null for a flag", R"({"w": [1, 1, 0, 0, 0, 0, true, true, true, null]})"},
      {"object for a field", entry_object(R"("width": {}, )" + TEN_FIELDS.substr(TEN_FIELDS.find("\"height\"")))},
      {"array for a field", entry_object(R"("width": [800], )" + TEN_FIELDS.substr(TEN_FIELDS.find("\"height\"")))},
      {"array of nine", R"({"w": [800, 600, -10, 20, 30, -40, true, false, false]})"},
      {"array of eleven", R"({"w": [)" + ten + R"(, true]})"},
      {"empty array", R"({"w": []})"},
      {"nested array", R"({"w": [[)" + ten + R"(]]})"},
      {"valid entry beside a bad one", R"({"a": [)" + ten + R"(], "b": [)" + ten + R"(, 1]})"},
      {"garbage after the object", "{}x"},
      {"second value after the object", "{} {}"},
      {"trailing comma", R"({"w": [)" + ten + "],}"},
      {"comment", "/* state */ {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"NUL byte and garbage after the object", std::string("{}\0garbage", 10)},
      {"invalid UTF-8 in a label", "{\"\xFF\": [" + ten + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_state_file(c.text);
    EXPECT_FALSE(parsed.has_value()) << c.text;
    // EXPECT_FALSE lets the test go on after a failure, so the guard keeps error() from being
    // called on a result that holds a table.
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, ErrorCode::invalid_input);
    }
  }
}

}  // namespace
}  // namespace zelk
