/*
 * Turns each line, a JSON string literal, into one line of JSON: the parts of the URL it holds, or
 * a failure mark, followed by its navigation class.
 */
#include "url_tool.h"

#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "nav/nav.h"

namespace zelk::tools {
namespace {

using Json = nlohmann::ordered_json;

std::string_view class_name(UrlClass value) {
  switch (value) {
    case UrlClass::Allow:
      return "Allow";
    case UrlClass::External:
      return "External";
    case UrlClass::Deny:
      return "Deny";
  }
  return "Deny";
}

// Indent -1 keeps the object on one line; invalid UTF-8 is replaced instead of throwing.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string describe_line(std::string_view line, const url::Url* base) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  // A syntax error, an empty line included, gives a discarded value rather than an exception.
  Json literal = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (literal.is_discarded() || !literal.is_string()) {
    return dump(Json{{"error", "not a JSON string literal"}});
  }
  const auto& input = literal.get_ref<const std::string&>();
  Json result;
  result["input"] = input;
  if (auto parsed = url::parse(input, base)) {
    result["href"] = parsed->href();
    result["protocol"] = parsed->protocol();
    result["username"] = parsed->username();
    result["password"] = parsed->password();
    result["host"] = parsed->host();
    result["hostname"] = parsed->hostname();
    result["port"] = parsed->port();
    result["pathname"] = parsed->pathname();
    result["search"] = parsed->search();
    result["hash"] = parsed->hash();
  } else {
    result["failure"] = true;
  }
  // The class is judged without the base: "/a" may get an href through `base`, yet is classified
  // as "/a" alone.
  result["class"] = class_name(classify_url(input));
  return dump(result);
}

bool run_url_tool(std::istream& in, std::ostream& out, const url::Url* base) {
  std::string line;
  while (std::getline(in, line)) {
    // Flushed per line, so that another program can drive the tool one question at a time.
    out << describe_line(line, base) << '\n' << std::flush;
  }
  // The end of input also sets failbit, so only badbit counts as a failure.
  return !in.bad();
}

}  // namespace zelk::tools
