// The line protocol of zelk-url, kept apart from main() so that tests drive it in process.
// Each input line is one JSON string literal; each output line is one JSON object: the URL API
// getters and the navigation class of the input, `"failure": true` when it does not parse, or
// `{"error": ...}` for a line that is not a string literal.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "url/url.h"

namespace zelk::tools {

// The output line (without its line break) for one input line.
[[nodiscard]] std::string describe_line(std::string_view line, const url::Url* base);

// Answers every line of `in` on `out`. Returns false only when `in` could not be read.
[[nodiscard]] bool run_url_tool(std::istream& in, std::ostream& out, const url::Url* base);

}  // namespace zelk::tools
