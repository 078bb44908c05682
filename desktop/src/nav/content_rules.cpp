// The navigation rule as content rules of the web engine, so that the engine stops a main-frame
// load before its request is sent. The rules mirror classify_url: one rule blocks every
// top-frame document, and the rules after it let through exactly what classify_url classes
// Allow. The engine matches them against its own serialisation of the address, which for http
// and https always has "/" after the host and port, keeps user information and trailing dots,
// and lowercases the host. classify_url stays the only decision: a stopped address goes to the
// navigation hook.
#include <string>
#include <string_view>

#include "config/build_values.h"
#include "nav/nav.h"
#include "text/text.h"

namespace zelk {
namespace {

// The build values are lowercase host names (classify.cpp refuses to build with others), so a
// "." is the only character that needs escaping in a pattern.
std::string literal_pattern(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (c == '.') {
      out += "\\.";
    } else {
      out += c;
    }
  }
  return out;
}

// Before the host: the scheme and any user information, which cannot hold "/" or "@" once
// serialised. After it: any number of trailing dots, a port, and the path's "/".
constexpr std::string_view WEB_PREFIX = "^https?://([^/@]*@)?";
constexpr std::string_view HOST_END = "\\.*(:[0-9]+)?/";
// Labels in front of a domain; none can hold "/", ":" or "@".
constexpr std::string_view SUBDOMAINS = "([^/:@]*\\.)?";

void add_rule(std::string& rules, std::string_view pattern, std::string_view action) {
  if (rules.size() > 1) {
    rules += ",\n";
  }
  rules += R"({"trigger":{"url-filter":)";
  rules += text::to_js_string_literal(pattern);
  rules += R"(,"resource-type":["document"],"load-context":["top-frame"]},"action":{"type":")";
  rules += action;
  rules += "\"}}";
}

}  // namespace

std::string top_frame_content_rules() {
  std::string rules = "[";
  add_rule(rules, ".*", "block");
  for (std::string_view host : {build_values::app_host, build_values::signin_host}) {
    add_rule(rules, std::string(WEB_PREFIX) + literal_pattern(host) + std::string(HOST_END), "ignore-previous-rules");
  }
  add_rule(rules,
           std::string(WEB_PREFIX) + std::string(SUBDOMAINS) + literal_pattern(build_values::access_domain) +
               std::string(HOST_END),
           "ignore-previous-rules");
  for (std::string_view scheme : {"^about:", "^blob:", "^data:"}) {
    add_rule(rules, scheme, "ignore-previous-rules");
  }
  rules += "]";
  return rules;
}

}  // namespace zelk
