// zelk-url: the URL parser and classify_url from the command line, for developers and for
// comparing the parser with other implementations.
//
//   zelk-url [--base BASE] < lines
//
// Reads one JSON string literal per line and writes one JSON object per line.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "url_tool.h"

int main(int argc, char** argv) {
  std::optional<zelk::url::Url> base;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--base" && i + 1 < argc) {
      auto parsed = zelk::url::parse(argv[++i]);
      if (!parsed) {
        std::cerr << "zelk-url: the base URL does not parse\n";
        return 2;
      }
      base = std::move(*parsed);
    } else {
      std::cerr << "usage: zelk-url [--base BASE] < lines\n"
                   "  Each line of standard input is a JSON string literal; each line of output is a\n"
                   "  JSON object with the URL API getters and the navigation class of the input.\n";
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  // std::cin stays synchronised with stdio so that a read error shows in ferror(stdin): the
  // stream alone cannot tell it from the end of the input.
  bool read = zelk::tools::run_url_tool(std::cin, std::cout, base ? &*base : nullptr);
  if (!read || std::ferror(stdin) != 0) {
    std::cerr << "zelk-url: standard input could not be read\n";
    return 1;
  }
  return 0;
}
