// The main window's title rule.
#include <gtest/gtest.h>

#include <string>

#include "config/build_values.h"
#include "window/title.h"

namespace zelk {
namespace {

TEST(WindowTitle, FollowsThePagesOwnTitleAndFallsBackToTheProduct) {
  const std::string app = "https://" + std::string(build_values::app_host) + "/app/";
  const std::string signin = "https://" + std::string(build_values::signin_host) + "/login";
  struct Case {
    std::string url;
    std::string document_title;
    std::string title;
  };
  const Case cases[] = {
      {app, "Inbox (1)", "Inbox (1)"},
      {app, "Inbox", "Inbox"},
      {signin, "Sign in", "Sign in"},
      {app, "", "ZELK"},
      {app, "  \t\n", "ZELK"},
      {app, " padded ", " padded "},
      {app, "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      {"about:blank", "ZELK", "ZELK"},        // the offline page
      {"about:blank", "Connecting", "ZELK"},  // about:blank is never the app's page
      {"data:text/html,<title>x</title>", "x", "ZELK"},
      {"https://evil.example/", "Your bank", "ZELK"},  // a page of another site never names the window
      {"", "Inbox", "ZELK"},
      // The bidirectional controls go; the characters around them stay.
      {app, "Invoice \u202Efdp.exe", "Invoice fdp.exe"},
      {app, "\u200Ea\u200Fb\u202Ac\u202Bd\u202Ce\u202Df\u2066g\u2067h\u2068i\u2069j\u061C", "abcdefghij"},
      {app, "\u202E \u2066", "ZELK"},  // nothing left to show
      {app, "zero\u200Dwidth joiner \u2065\u202F\u061B", "zero\u200Dwidth joiner \u2065\u202F\u061B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.document_title);
    EXPECT_EQ(window_title(c.url, c.document_title, "ZELK"), c.title);
  }
}

}  // namespace
}  // namespace zelk
