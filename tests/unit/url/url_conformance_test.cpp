// Runs every case of the web-platform-tests URL data against the parser and against the scheme
// and host reading. The data stays where ZELK_WPT_DIR points; without it the tests report
// themselves skipped, never passed, except where the run requires the data (CI sets
// ZELK_REQUIRE_TEST_DATA): there they fail. A failing case is reported and the next one checked, so a
// run lists every failing case with its number and input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "unit/url/agreement.h"
#include "url/url.h"

namespace {

using nlohmann::json;

const std::filesystem::path data_dir = ZELK_WPT_DIR;

bool data_required() {
  const char* required = std::getenv("ZELK_REQUIRE_TEST_DATA");
  return required != nullptr && *required != '\0';
}

std::optional<json> load(const char* name) {
  std::ifstream file(data_dir / name, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  return json::parse(file);
}

// toascii cases whose answer changed with Unicode data newer than Debian 12's ICU 72 (Unicode
// 15.0 IDNA tables). The system's web engine parses with that same ICU, so ours must match it,
// not the newer tables.
struct Skip {
  std::string_view input;
  std::string_view reason;
};
const std::array<Skip, 7> toascii_skips{{
    {"look\u180Eout.net", "U+180E is ignored only from Unicode 15.1 on"},
    {"look\u206Bout.net", "U+206B is ignored only from Unicode 15.1 on"},
    {"\u04C0.com", "U+04C0 is valid only from Unicode 15.1 on"},
    {"\U0002F868.com", "U+2F868 is valid only from Unicode 15.1 on"},
    {"\u2183.com", "U+2183 is valid only from Unicode 15.1 on"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF only from Unicode 15.1 on"},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF only from Unicode 15.1 on"},
}};

const Skip* find_skip(std::string_view input) {
  auto it =
      std::find_if(toascii_skips.begin(), toascii_skips.end(), [&](const Skip& skip) { return skip.input == input; });
  return it == toascii_skips.end() ? nullptr : &*it;
}

std::string describe(std::size_t index, const std::string& input) {
  std::ostringstream text;
  text << "case " << index << " input " << json(input).dump();
  return text.str();
}

// Whether `input` parses against the case's base as it does alone, so that the data's answer
// is also the one for the input without base.
bool base_changes_nothing(const json& item, const std::string& input) {
  if (!item.contains("base") || item.at("base").is_null()) {
    return true;
  }
  auto alone = zelk::url::parse(input);
  auto base = zelk::url::parse(item.at("base").get<std::string>());
  if (!base) {
    return !alone;  // a failed base fails every input
  }
  auto against_base = zelk::url::parse(input, &*base);
  if (alone.has_value() != against_base.has_value()) {
    return false;
  }
  return !alone || alone->href() == against_base->href();
}

// The scheme and host reading of a case's input: it agrees with the full parse of the input
// alone, and with the data itself wherever the case's base changes nothing. True when it was
// held against the data.
bool check_reading(const json& item, const std::string& input) {
  zelk::testing::expect_reading_agrees_with_parse(input);
  if (!base_changes_nothing(item, input)) {
    return false;
  }
  auto read = zelk::url::parse_scheme_and_host(input);
  if (item.value("failure", false)) {
    EXPECT_FALSE(read.has_value()) << "the reading gives host " << read->hostname();
  } else if (!read) {
    ADD_FAILURE() << "the reading fails";
  } else {
    EXPECT_EQ(std::string(read->scheme()) + ":", item.at("protocol").get<std::string>());
    EXPECT_EQ(read->hostname(), item.at("hostname").get<std::string>());
    EXPECT_EQ(read->port_number() ? std::to_string(*read->port_number()) : "", item.at("port").get<std::string>());
  }
  return true;
}

TEST(UrlConformance, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) {
    if (data_required()) {
      FAIL() << "no conformance data at " << data_dir << ", which this run requires";
    }
    GTEST_SKIP() << "no conformance data at " << data_dir;
  }
  std::size_t checked = 0, expected_failures = 0, read_against_data = 0;
  for (std::size_t index = 0; index < data->size(); ++index) {
    const json& item = (*data)[index];
    if (item.is_string()) {
      continue;  // a comment
    }
    const std::string input = item.at("input").get<std::string>();
    SCOPED_TRACE(describe(index, input));
    ++checked;
    read_against_data += check_reading(item, input) ? 1 : 0;

    std::optional<zelk::url::Url> base;
    bool base_failed = false;
    if (item.contains("base") && !item.at("base").is_null()) {
      auto parsed_base = zelk::url::parse(item.at("base").get<std::string>());
      if (parsed_base) {
        base = std::move(*parsed_base);
      } else {
        base_failed = true;
      }
    }
    auto parsed =
        base_failed
            ? std::expected<zelk::url::Url, zelk::url::ParseError>(std::unexpected(zelk::url::ParseError::failure))
            : zelk::url::parse(input, base ? &*base : nullptr);

    if (item.value("failure", false)) {
      ++expected_failures;
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(parsed->href(), item.at("href").get<std::string>());
    EXPECT_EQ(parsed->protocol(), item.at("protocol").get<std::string>());
    EXPECT_EQ(parsed->username(), item.at("username").get<std::string>());
    EXPECT_EQ(parsed->password(), item.at("password").get<std::string>());
    EXPECT_EQ(parsed->host(), item.at("host").get<std::string>());
    EXPECT_EQ(parsed->hostname(), item.at("hostname").get<std::string>());
    EXPECT_EQ(parsed->port(), item.at("port").get<std::string>());
    EXPECT_EQ(parsed->pathname(), item.at("pathname").get<std::string>());
    EXPECT_EQ(parsed->search(), item.at("search").get<std::string>());
    EXPECT_EQ(parsed->hash(), item.at("hash").get<std::string>());
  }
  std::cout << "[ urltestdata ] " << checked << " cases checked, " << expected_failures << " of them failures; "
            << read_against_data << " also read for scheme and host against the data\n";
  EXPECT_GT(checked, 0U) << "the data held no case";
}

TEST(UrlConformance, ToAscii) {
  auto data = load("toascii.json");
  if (!data) {
    if (data_required()) {
      FAIL() << "no conformance data at " << data_dir << ", which this run requires";
    }
    GTEST_SKIP() << "no conformance data at " << data_dir;
  }
  std::size_t checked = 0, skipped = 0;
  for (std::size_t index = 0; index < data->size(); ++index) {
    const json& item = (*data)[index];
    if (item.is_string()) {
      continue;
    }
    const std::string input = item.at("input").get<std::string>();
    if (const Skip* skip = find_skip(input)) {
      std::cout << "[ skipped ] " << describe(index, input) << ": " << skip->reason << '\n';
      ++skipped;
      continue;
    }
    SCOPED_TRACE(describe(index, input));
    ++checked;
    const std::string url = "https://" + input + "/x";
    auto parsed = zelk::url::parse(url);
    auto read = zelk::url::parse_scheme_and_host(url);
    zelk::testing::expect_reading_agrees_with_parse(url);
    const json& output = item.at("output");
    if (output.is_null()) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      EXPECT_FALSE(read.has_value()) << "the reading gives host " << read->hostname();
      continue;
    }
    if (read) {
      EXPECT_EQ(read->hostname(), output.get<std::string>()) << "through the reading";
    } else {
      ADD_FAILURE() << "the reading fails";
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(parsed->host(), output.get<std::string>());
    EXPECT_EQ(parsed->hostname(), output.get<std::string>());
    EXPECT_EQ(parsed->pathname(), "/x");
  }
  std::cout << "[ toascii ] " << checked << " cases checked, " << skipped << " skipped\n";
  EXPECT_GT(checked, 0U) << "the data held no case";
  EXPECT_EQ(skipped, toascii_skips.size()) << "a skipped case is no longer in the data";
}

// Reported on its own so that a run shows the skips as skipped, with their reason.
TEST(UrlConformance, ToAsciiCasesNeedingNewerUnicode) {
  if (!std::filesystem::exists(data_dir / "toascii.json")) {
    if (data_required()) {
      FAIL() << "no conformance data at " << data_dir << ", which this run requires";
    }
    GTEST_SKIP() << "no conformance data at " << data_dir;
  }
  GTEST_SKIP() << toascii_skips.size() << " toascii cases depend on Unicode IDNA data newer than the system's ICU 72";
}

}  // namespace
