// The session's requests to end, sent to a program on the real GTK shell: each closes the window
// as its close button does, so the exit event runs and the status is 0; a second one while the
// program closes ends it at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "instance_test_support.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::Child;

constexpr auto LIMIT = 15'000ms;

TEST(ShellSignals, EachRequestToEndClosesTheWindowAsItsCloseButtonDoes) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display";
  }
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Child program(Child::Options{{SHELL_SIGNAL_COPY_PATH}, {{"NO_AT_BRIDGE", "1"}}, {}, {}, true});
    ASSERT_EQ(program.read_line(LIMIT), std::optional<std::string>("ready"));
    ASSERT_EQ(::kill(program.pid(), sig), 0);
    EXPECT_EQ(program.wait(LIMIT), std::optional<int>(0));
    EXPECT_EQ(program.read_lines(LIMIT), (std::vector<std::string>{"close", "exit"}));
  }
}

TEST(ShellSignals, ASecondRequestWhileClosingEndsTheProgramAtOnce) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display";
  }
  Child program(Child::Options{{SHELL_SIGNAL_COPY_PATH},
                               {{"NO_AT_BRIDGE", "1"}, {"ZELK_TEST_SIGNAL_AGAIN", std::to_string(SIGTERM)}},
                               {},
                               {},
                               true});
  ASSERT_EQ(program.read_line(LIMIT), std::optional<std::string>("ready"));
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(LIMIT), std::optional<int>(128 + SIGTERM));
  EXPECT_EQ(program.read_lines(LIMIT), std::vector<std::string>{"close"});
}

}  // namespace
}  // namespace zelk
