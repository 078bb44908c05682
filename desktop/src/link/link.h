// Links given to the program as arguments: what a link of the program's own scheme, or an
// address of the window, opens in the main window.
//
// A link "<scheme>://<path>?<query>#<fragment>" (the scheme is the build's, in any letter case)
// names the application's origin (the application URL's scheme, host and port) followed by
// "/<path>?<query>#<fragment>": what follows "//" is always path, never a host, user or port. An
// http(s) address that loads in the window (classify_url's Allow) opens as it is. Anything else
// opens nothing.
//
// Promises: every address a link of the scheme gives has the application's origin and a path
// that does not begin with "//" (which a page resolving it again would read as a host); every
// other address given is an http(s) address of class Allow. Each is the URL parser's own
// serialisation, so the web engine reads the same scheme and host.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_values.h"

namespace zelk {

// Longer arguments are refused whole, never cut.
inline constexpr std::size_t MAX_LINK_SIZE = 8192;

enum class LinkRefusal {
  empty,
  too_long,
  control_character,   // any byte below 0x20, or 0x7F
  not_a_link,          // not of the scheme nor an http(s) address: a file path, an option, a word
  malformed,           // of the scheme, but not "<scheme>://..."
  outside_the_origin,  // of the scheme, but it would leave the application's origin
  foreign_address,     // an http(s) address that does not load in the window
  not_the_first,       // a link after the one that opens: one window shows one address
};

// The address `argument` opens in the main window, given the application URL and the scheme
// (lowercase, without ":").
[[nodiscard]] std::expected<std::string, LinkRefusal> link_address(std::string_view argument, std::string_view app_url,
                                                                   std::string_view scheme = build_values::url_scheme);

// The line that says why `argument` opens nothing (without a newline). The argument is shown
// shortened and with its control characters escaped, so that it cannot write to the terminal.
[[nodiscard]] std::string refusal_line(std::string_view argument, LinkRefusal refusal,
                                       std::string_view scheme = build_values::url_scheme);

struct LinkChoice {
  std::optional<std::string> address;  // the first argument that opens something
  std::vector<std::string> refusals;   // a line for each other argument, in order
};

// The link among a command line's arguments, argument 0 first; argument 0 (the program) is not
// judged.
[[nodiscard]] LinkChoice choose_link(std::span<const std::string> args, std::string_view app_url,
                                     std::string_view scheme = build_values::url_scheme);

}  // namespace zelk
