/*
 * Answers a command line by exact match with one of two texts, put together from the build's own
 * values. Nothing is printed here and the process is not ended: both are left to the caller.
 */
#include "app/command_line.h"

#include "config/build_values.h"

namespace zelk {

namespace {

std::string version_text() {
  return "ZELK desktop " + std::string(build_values::version) + "\nApplication: " + std::string(build_values::app_url) +
         " (" + std::string(build_values::app_id) + ")\n";
}

std::string help_text() {
  return "Usage: zelk-desktop [LINK]\n"
         "       zelk-desktop --version | --help\n"
         "\n"
         "Shows the ZELK web application in a window of its own:\n"
         "  " +
         std::string(build_values::app_url) +
         "\n"
         "A LINK (" +
         std::string(build_values::url_scheme) +
         "://<path>, or an address of the application) opens in the window. Started again\n"
         "while it runs, the program hands its link to the running window and ends.\n"
         "\n"
         "  --version  print the version and the application's address, and end\n"
         "  --help     print this text and end\n";
}

}  // namespace

std::optional<std::string> command_line_reply(const std::vector<std::string>& args) {
  // Argument 0 is the program, so two entries mean one argument; "--help" followed by a link gets
  // no reply. The check also keeps args[1] in range for an empty list.
  if (args.size() != 2) {
    return std::nullopt;
  }
  if (args[1] == "--version") {
    return version_text();
  }
  if (args[1] == "--help") {
    return help_text();
  }
  return std::nullopt;
}

}  // namespace zelk
