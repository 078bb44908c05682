#include "app/command_line.h"

#include <string_view>

#include "config/build_values.h"

namespace zelk {

namespace {

std::string version_text() {
  return "ZELK desktop " + std::string(build_values::version) + "\nApplication: " + std::string(build_values::app_url) +
         " (" + std::string(build_values::app_id) + ")\n";
}

std::string help_text() {
  return "Usage: zelk-desktop [--version | --help]\n"
         "\n"
         "Shows the ZELK web application in a window of its own:\n"
         "  " +
         std::string(build_values::app_url) +
         "\n"
         "Started again while it runs, it brings the running window forward and ends.\n"
         "\n"
         "  --version  print the version and the application's address, and end\n"
         "  --help     print this text and end\n";
}

}  // namespace

std::optional<std::string> command_line_reply(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      break;
    }
    if (arg == "--version") {
      return version_text();
    }
    if (arg == "--help") {
      return help_text();
    }
  }
  return std::nullopt;
}

}  // namespace zelk
