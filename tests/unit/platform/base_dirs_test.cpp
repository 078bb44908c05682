/*
 * Checks that drop_relative_base_dirs leaves the XDG base folder variables holding absolute paths
 * only, or unset. Each table row sets or unsets one variable, calls the function and reads the
 * result back from the environment. The environment belongs to the whole process, so every row
 * unsets its variable again before the next one.
 */
#include "platform/linux/base_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelk::linux_os {
namespace {

TEST(BaseDirs, RelativeValuesAreDroppedAbsoluteOnesKept) {
  struct Case {
    const char* name;
    const char* variable;
    std::optional<std::string> value;     // none: unset
    std::optional<std::string> expected;  // none: unset afterwards
  };
  // In the mixed list, the relative entry and the empty one after the last colon both go, leaving
  // two.
  const Case cases[] = {
      {"absolute config", "XDG_CONFIG_HOME", "/home/u/.config", "/home/u/.config"},
      {"relative config", "XDG_CONFIG_HOME", "config", std::nullopt},
      {"dot-relative data", "XDG_DATA_HOME", "./data", std::nullopt},
      {"relative cache", "XDG_CACHE_HOME", "../cache", std::nullopt},
      {"relative state", "XDG_STATE_HOME", "state", std::nullopt},
      {"relative runtime folder", "XDG_RUNTIME_DIR", "run", std::nullopt},
      {"empty, as good as unset", "XDG_DATA_HOME", "", std::nullopt},
      {"a home-relative tilde is relative too", "XDG_CONFIG_HOME", "~/.config", std::nullopt},
      {"unset stays unset", "XDG_CACHE_HOME", std::nullopt, std::nullopt},
      {"a list keeps its absolute entries in order", "XDG_DATA_DIRS",
       "/usr/local/share:share:/usr/share:", "/usr/local/share:/usr/share"},
      {"a list of absolute entries is kept as it is", "XDG_CONFIG_DIRS", "/etc/xdg:/etc/xdg2", "/etc/xdg:/etc/xdg2"},
      {"a list with no absolute entry goes", "XDG_CONFIG_DIRS", "etc:xdg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ASSERT_EQ(::setenv(c.variable, c.value->c_str(), 1), 0);
    } else {
      ::unsetenv(c.variable);
    }
    drop_relative_base_dirs();
    // getenv returns null only for an unset variable, so one left set but empty would fail the
    // rows that expect none.
    const char* after = std::getenv(c.variable);
    EXPECT_EQ(after == nullptr ? std::nullopt : std::optional<std::string>(after), c.expected);
    ::unsetenv(c.variable);
  }
}

}  // namespace
}  // namespace zelk::linux_os
