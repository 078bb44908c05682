// The zelk-url line protocol: one JSON object per line, the getters and the class on success,
// "failure" on a parse failure, "error" for a line that is not a JSON string, and going on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url_tool.h"

namespace {

using nlohmann::ordered_json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UrlTool, AnswersEachLineInOrder) {
  std::istringstream in(
      "\"HTTPS://u:p@Example.COM:8080/a/../b?q#f\"\n"
      "\"not a url\"\n"
      "{\"input\": 1}\n"
      "\"mailto:x@example.com\"\r\n"
      "\"\\u0000https://example.com/\\t\"\n"
      "\n");
  std::ostringstream out;
  ASSERT_TRUE(zelk::tools::run_url_tool(in, out, nullptr));
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 6U);

  auto first = ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"input", "href", "protocol", "username", "password", "host", "hostname",
                                            "port", "pathname", "search", "hash", "class"}));
  EXPECT_EQ(first["input"], "HTTPS://u:p@Example.COM:8080/a/../b?q#f");
  EXPECT_EQ(first["href"], "https://u:p@example.com:8080/b?q#f");
  EXPECT_EQ(first["host"], "example.com:8080");
  EXPECT_EQ(first["port"], "8080");
  EXPECT_EQ(first["pathname"], "/b");
  EXPECT_EQ(first["class"], "External");

  EXPECT_EQ(ordered_json::parse(lines[1]),
            ordered_json::parse(R"({"input": "not a url", "failure": true, "class": "Deny"})"));
  EXPECT_TRUE(ordered_json::parse(lines[2]).contains("error"));
  EXPECT_EQ(ordered_json::parse(lines[3])["class"], "External");
  // Any character can be given, controls included; the parser trims them as it should.
  auto controls = ordered_json::parse(lines[4]);
  EXPECT_EQ(controls["input"], std::string("\0https://example.com/\t", 22));
  EXPECT_EQ(controls["href"], "https://example.com/");
  EXPECT_TRUE(ordered_json::parse(lines[5]).contains("error"));
}

TEST(UrlTool, ParsesAgainstTheBase) {
  auto base = zelk::url::parse("https://example.com/dir/page");
  ASSERT_TRUE(base.has_value());
  auto line = ordered_json::parse(zelk::tools::describe_line("\"../other?x\"", &*base));
  EXPECT_EQ(line["href"], "https://example.com/other?x");
  // The class is that of the input alone: relative text is Deny.
  EXPECT_EQ(line["class"], "Deny");
}

}  // namespace
