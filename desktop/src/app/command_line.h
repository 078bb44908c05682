// The two options the program answers itself, before anything else starts: --version and --help,
// each given alone, print a text and end the process with status 0, with no hand-over to a
// running copy. Every other command line goes to the single-instance hand-over as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelk {

// The text for standard output when `args` (argument 0 first) is the program with the one
// argument "--version" or "--help". Otherwise none: a command line with more is a start, whose
// arguments are links to open.
[[nodiscard]] std::optional<std::string> command_line_reply(const std::vector<std::string>& args);

}  // namespace zelk
