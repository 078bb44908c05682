// The navigation rules read as the engine reads them (the last matching rule's action wins, a
// url-filter is a case-insensitive search in the address as serialised) stop an address exactly
// when classify_url does not class it Allow: over a table of look-alikes built from the build's
// values, and over every http(s) address of the web-platform-tests URL data. The engine itself
// is checked on a table of its own (tests/unit/gtk); this covers many more addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_values.h"
#include "nav/nav.h"
#include "url/url.h"

namespace {

using nlohmann::json;
using zelk::classify_url;
using zelk::UrlClass;

struct Rule {
  std::regex filter;
  bool blocks;
};

std::vector<Rule> read_rules() {
  std::vector<Rule> rules;
  for (const auto& rule : json::parse(zelk::top_frame_content_rules())) {
    const auto& trigger = rule.at("trigger");
    EXPECT_EQ(trigger.at("resource-type"), json::array({"document"}));
    EXPECT_EQ(trigger.at("load-context"), json::array({"top-frame"}));
    const std::string action = rule.at("action").at("type");
    EXPECT_TRUE(action == "block" || action == "ignore-previous-rules") << action;
    rules.push_back({std::regex(trigger.at("url-filter").get<std::string>(), std::regex::icase), action == "block"});
  }
  return rules;
}

bool stopped(const std::vector<Rule>& rules, const std::string& href) {
  bool blocked = false;
  for (const auto& rule : rules) {
    if (std::regex_search(href, rule.filter)) {
      blocked = rule.blocks;
    }
  }
  return blocked;
}

// Checks one address as the engine would see it; false when it does not parse.
bool check(const std::vector<Rule>& rules, const std::string& input) {
  auto parsed = zelk::url::parse(input);
  if (!parsed) {
    return false;
  }
  const std::string href(parsed->href());
  EXPECT_EQ(stopped(rules, href), classify_url(href) != UrlClass::Allow) << "input " << input << " href " << href;
  return true;
}

TEST(ContentRules, StopWhatTheClassifierDoesNotAllow) {
  const auto rules = read_rules();
  ASSERT_FALSE(rules.empty());
  EXPECT_TRUE(rules.front().blocks) << "every top-frame document is stopped unless a later rule lets it through";
  const std::string app(zelk::build_values::app_host);
  const std::string signin(zelk::build_values::signin_host);
  const std::string domain(zelk::build_values::access_domain);
  std::vector<std::string> addresses = {
      "about:blank",          "about:srcdoc", "data:,x",    "blob:https://" + app + "/id", "mailto:a@b.c", "tel:1",
      "file:///etc/hostname", "javascript:1", "ws://" + app};
  for (const std::string& host : {app, signin, domain, "team." + domain, "a.b." + domain, std::string("localhost")}) {
    for (const std::string& form :
         {host, host + ".", host + "..", host + ":8443", host + ".:1", "u:p@" + host, "u@" + host + ":1", "x." + host,
          host + "x", "x" + host, host + ".evil.example", host + "@evil.example", host + ":1@evil.example",
          "evil.example/@" + host, "evil.example\\@" + host, "evil.example?" + host, "evil.example#" + host,
          "evil.example:1/" + host + "/"}) {
      for (const char* scheme : {"http://", "https://", "HTTPS://"}) {
        addresses.push_back(scheme + form + "/path?q#f");
      }
    }
  }
  for (const auto& address : addresses) {
    EXPECT_TRUE(check(rules, address)) << address;
  }
}

TEST(ContentRules, StopWhatTheClassifierDoesNotAllowAcrossTheWptData) {
  std::ifstream file(std::filesystem::path(ZELK_WPT_DIR) / "urltestdata.json", std::ios::binary);
  if (!file) {
    GTEST_SKIP() << "no web-platform-tests data in " << ZELK_WPT_DIR;
  }
  const auto rules = read_rules();
  const std::string domain(zelk::build_values::access_domain);
  std::size_t checked = 0;
  for (const auto& test : json::parse(file)) {
    if (!test.is_object() || !test.contains("href")) {
      continue;
    }
    auto parsed = zelk::url::parse(test.at("href").get<std::string>());
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
        parsed->host_type() == zelk::url::HostType::none) {
      continue;
    }
    // The address itself, and the same host made a subdomain of the access domain.
    checked += check(rules, std::string(parsed->href())) ? 1 : 0;
    if (parsed->host_type() == zelk::url::HostType::domain) {
      const std::string subdomain = std::string(parsed->protocol()) + "//" + std::string(parsed->hostname()) + "." +
                                    domain + std::string(parsed->pathname());
      checked += check(rules, subdomain) ? 1 : 0;
    }
  }
  EXPECT_GT(checked, 200u);
}

}  // namespace
