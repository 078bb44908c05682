/*
 * Edits the process environment in place: a variable naming one folder is kept or removed whole,
 * while a list variable is filtered entry by entry and rewritten only if that changed it.
 */
#include "platform/linux/base_dirs.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace zelk::linux_os {

namespace {

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The absolute entries of a colon-separated list, in their order.
std::string absolute_entries(std::string_view list) {
  std::string kept;
  // The last entry has no colon after it, so its end is cut to the list's size and the next start
  // lies past it: "/a:b:/c" gives "/a:/c".
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string_view entry = list.substr(start, end - start);
    if (absolute(entry)) {
      kept += (kept.empty() ? "" : ":") + std::string(entry);
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace

void drop_relative_base_dirs() {
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    // A variable that is set but empty is removed too.
    if (const char* value = std::getenv(name); value != nullptr && !absolute(value)) {
      ::unsetenv(name);
    }
  }
  for (const char* name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
      continue;
    }
    const std::string kept = absolute_entries(value);
    if (kept.empty()) {
      ::unsetenv(name);
    } else if (kept != value) {
      ::setenv(name, kept.c_str(), 1);
    }
  }
}

}  // namespace zelk::linux_os
