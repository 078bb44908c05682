// The startup sequence: assembles the program from the shell, its facilities (single instance,
// window state, external opener, in that order) and the setup step, builds the application
// context on a configuration thread, and gives the UI thread to the event loop.
#pragma once

#include <string>
#include <vector>

namespace zelk {

inline constexpr std::size_t CONFIGURATION_THREAD_STACK = 8 * 1024 * 1024;

// Never returns: the process ends when the event loop ends, or at once on a startup failure (with
// status 1 and its message when the failure is one the user fixes, such as no display).
// `args` is the command line, argument 0 first: --version and --help are answered at once
// (app/command_line.h); otherwise it only travels to a running copy.
[[noreturn]] void run_shell(std::vector<std::string> args);

}  // namespace zelk
