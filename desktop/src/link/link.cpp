// Links are judged on the URL parser's reading of the finished address, not on the argument's
// text: the parser undoes dot segments (also percent-encoded ones) and turns backslashes into
// slashes, so only the parsed path tells whether a link ends up beginning with "//".
#include "link/link.h"

#include <algorithm>

#include "nav/nav.h"
#include "site/site.h"
#include "text/text.h"
#include "url/url.h"

namespace zelk {
namespace {

constexpr std::size_t SHOWN_ARGUMENT_SIZE = 200;

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// "<scheme>:" in any letter case, then the rest.
std::optional<std::string_view> after_scheme(std::string_view argument, std::string_view scheme) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos || !text::equals_ascii_lowercase(argument.substr(0, colon), scheme)) {
    return std::nullopt;
  }
  return argument.substr(colon + 1);
}

std::expected<std::string, LinkRefusal> address_in_origin(std::string_view rest, std::string_view app_url) {
  if (!rest.starts_with("//")) {
    return std::unexpected(LinkRefusal::malformed);
  }
  rest.remove_prefix(2);
  // "zelk:///x" and "zelk:////x" mean the path "/x" too.
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  const std::optional<std::string> origin = origin_of(app_url);
  if (!origin) {
    return std::unexpected(LinkRefusal::outside_the_origin);
  }
  std::string candidate = *origin;
  candidate += '/';
  candidate += rest;
  auto parsed = url::parse(candidate);
  if (!parsed || origin_of(parsed->href()) != origin || parsed->pathname().starts_with("//")) {
    return std::unexpected(LinkRefusal::outside_the_origin);
  }
  return std::string(parsed->href());
}

std::expected<std::string, LinkRefusal> address_in_window(std::string_view argument) {
  auto parsed = url::parse(argument);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return std::unexpected(LinkRefusal::not_a_link);
  }
  if (classify_url(parsed->href()) != UrlClass::Allow) {
    return std::unexpected(LinkRefusal::foreign_address);
  }
  return std::string(parsed->href());
}

// The argument as a line of text may show it: valid UTF-8, control characters as \xNN, cut.
std::string shown(std::string_view argument) {
  static constexpr char hex[] = "0123456789abcdef";
  const bool cut = argument.size() > SHOWN_ARGUMENT_SIZE;
  const std::string valid = text::to_valid_utf8(argument.substr(0, SHOWN_ARGUMENT_SIZE));
  std::string out = "\"";
  for (char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '"') {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

}  // namespace

std::expected<std::string, LinkRefusal> link_address(std::string_view argument, std::string_view app_url,
                                                     std::string_view scheme) {
  if (argument.empty()) {
    return std::unexpected(LinkRefusal::empty);
  }
  if (argument.size() > MAX_LINK_SIZE) {
    return std::unexpected(LinkRefusal::too_long);
  }
  // The parser would drop tabs and newlines silently; a link that holds one was not typed or
  // clicked as it reads.
  if (has_control_character(argument)) {
    return std::unexpected(LinkRefusal::control_character);
  }
  if (auto rest = after_scheme(argument, scheme)) {
    return address_in_origin(*rest, app_url);
  }
  return address_in_window(argument);
}

std::string refusal_line(std::string_view argument, LinkRefusal refusal, std::string_view scheme_name) {
  const std::string scheme(scheme_name);
  switch (refusal) {
    case LinkRefusal::empty:
      return "ZELK: ignoring an empty argument";
    case LinkRefusal::too_long:
      return "ZELK: ignoring an argument of " + std::to_string(argument.size()) + " bytes: a link has at most " +
             std::to_string(MAX_LINK_SIZE);
    case LinkRefusal::control_character:
      return "ZELK: ignoring " + shown(argument) + ": it holds a control character";
    case LinkRefusal::not_a_link:
      return "ZELK: ignoring " + shown(argument) + ": not a " + scheme + ":// link or an address of ZELK";
    case LinkRefusal::malformed:
      return "ZELK: ignoring " + shown(argument) + ": a link reads " + scheme + "://<path>";
    case LinkRefusal::outside_the_origin:
      return "ZELK: ignoring " + shown(argument) + ": the link leads outside ZELK";
    case LinkRefusal::foreign_address:
      return "ZELK: ignoring " + shown(argument) + ": not an address of ZELK";
    case LinkRefusal::not_the_first:
      return "ZELK: ignoring " + shown(argument) + ": only the first link opens";
  }
  return {};
}

LinkChoice choose_link(std::span<const std::string> args, std::string_view app_url, std::string_view scheme) {
  LinkChoice choice;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto address = link_address(args[i], app_url, scheme);
    if (address && !choice.address) {
      choice.address = std::move(*address);
    } else {
      choice.refusals.push_back(refusal_line(args[i], address ? LinkRefusal::not_the_first : address.error(), scheme));
    }
  }
  return choice;
}

}  // namespace zelk
