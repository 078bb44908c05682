/*
 * Drives command_line_reply with whole argument vectors, program name included, and checks whether
 * it gives a text to print or nothing. One table pairs each vector with the expected outcome, and
 * one loop works through it. The rows pin down that an option is answered only as the sole
 * argument after argument 0 and only when spelt exactly.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_values.h"

namespace zelk {
namespace {

TEST(CommandLine, VersionAndHelpAloneAreAnsweredEverythingElseIsHandedOver) {
  enum class Reply { none, version, help };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Reply reply;
  };
  const std::string program = "/usr/bin/zelk-desktop";
  const std::vector<Case> cases = {
      {"no argument", {program}, Reply::none},
      {"no command line at all", {}, Reply::none},
      {"--version", {program, "--version"}, Reply::version},
      {"--help", {program, "--help"}, Reply::help},
      {"beside a link, a start like any other", {program, "zelk://channels/general", "--version"}, Reply::none},
      {"the two together", {program, "--help", "--version"}, Reply::none},
      {"after --", {program, "--", "--version"}, Reply::none},
      {"argument 0 is the program, whatever its name", {"--version"}, Reply::none},
      {"other options", {program, "-v"}, Reply::none},
      {"options of a near spelling", {program, "--Version"}, Reply::none},
      {"an option with a value", {program, "--help=x"}, Reply::none},
      {"an empty argument", {program, ""}, Reply::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = command_line_reply(c.args);
    switch (c.reply) {
      case Reply::none:
        EXPECT_FALSE(reply.has_value());
        break;
      case Reply::version:
        // A failed ASSERT leaves the test before the empty optional would be read, so the rows
        // after it do not run.
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, "ZELK desktop " + std::string(build_values::version) + "\nApplication: " +
                              std::string(build_values::app_url) + " (" + std::string(build_values::app_id) + ")\n");
        break;
      case Reply::help:
        ASSERT_TRUE(reply.has_value());
        // The version reply is compared whole, this one only by its opening usage lines and two
        // fragments, so the rest of its wording can change without a failure here.
        EXPECT_TRUE(reply->starts_with("Usage: zelk-desktop [LINK]\n       zelk-desktop --version | --help\n"))
            << *reply;
        EXPECT_NE(reply->find(build_values::app_url), std::string::npos) << *reply;
        EXPECT_NE(reply->find("  --version  "), std::string::npos) << *reply;
        break;
    }
  }
}

}  // namespace
}  // namespace zelk
