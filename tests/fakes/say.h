// For the POSIX test programs whose parent reads their standard output line by line: one line,
// written at once, unbuffered, so that it arrives even when the program is killed next.
#pragma once

#include <unistd.h>

#include <string>

namespace zelk::testing {

inline void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());  // a parent gone reads nothing anyway
}

}  // namespace zelk::testing
