// Which permission requests are refused, granted or asked, and how the questions are worded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_values.h"
#include "site/permissions.h"

namespace zelk {
namespace {

using P = SitePermission;
using Kind = PermissionVerdict::Kind;

// Neither string ends in a slash, so a case can append a path, a port or more host name: app +
// ".evil.example/" is a different host that merely begins with the app's.
const std::string app = "https://" + std::string(build_values::app_host);
const std::string signin = "https://" + std::string(build_values::signin_host);

// A refusal comes in two forms. A blocked answer on one of the window's own origins keeps that
// origin in the verdict, while a foreign or opaque address, or an empty list of permissions, gives
// an empty origin.
TEST(PermissionVerdict, OnlyTheWindowsOwnOriginsAreAskedAndRememberedAnswersHold) {
  PermissionTable remembered;
  // Microphone is left out on purpose: a missing entry means never answered, which leads to a
  // question, unlike a stored block.
  remembered[app] = {{P::notifications, PermissionAnswer::allow},
                     {P::geolocation, PermissionAnswer::block},
                     {P::camera, PermissionAnswer::allow}};
  // An answer remembered for a foreign origin (a file written by hand) grants nothing.
  remembered["https://evil.example"] = {{P::notifications, PermissionAnswer::allow}};
  struct Case {
    const char* name;
    std::string url;
    std::vector<P> asked;
    // The verdict's last member lists what is still to be asked, not what was requested. With
    // camera allowed and microphone unanswered, a request for both yields just microphone.
    PermissionVerdict verdict;
  };
  // A block outweighs an open question wherever it stands in the list: microphone comes first and
  // is unanswered, yet the blocked geolocation after it refuses the whole request. The list
  // therefore has to be looked through to its end before anything is asked.
  const Case cases[] = {
      {"allowed before", app + "/app/", {P::notifications}, {Kind::grant, app, {}}},
      {"blocked before", app + "/app/", {P::geolocation}, {Kind::refuse, app, {}}},
      {"never answered", app + "/app/", {P::microphone}, {Kind::ask, app, {P::microphone}}},
      {"one part allowed, the other asked", app + "/x", {P::camera, P::microphone}, {Kind::ask, app, {P::microphone}}},
      {"one part blocked refuses the whole", app + "/x", {P::microphone, P::geolocation}, {Kind::refuse, app, {}}},
      {"the same twice is asked once", app + "/x", {P::microphone, P::microphone}, {Kind::ask, app, {P::microphone}}},
      {"screen capture is asked every time", app + "/x", {P::screen}, {Kind::ask, app, {P::screen}}},
      {"a clipboard read of the window's own", app + "/x", {P::clipboard_read}, {Kind::grant, app, {}}},
      {"another in-window host has its own answers",
       signin + "/login",
       {P::notifications},
       {Kind::ask, signin, {P::notifications}}},
      {"another port is another origin",
       app + ":8443/",
       {P::notifications},
       {Kind::ask, app + ":8443", {P::notifications}}},
      {"a foreign site", "https://evil.example/", {P::notifications}, {Kind::refuse, "", {}}},
      {"a foreign clipboard read", "https://evil.example/", {P::clipboard_read}, {Kind::refuse, "", {}}},
      {"a look-alike host", app + ".evil.example/", {P::camera}, {Kind::refuse, "", {}}},
      {"the offline page", "about:blank", {P::notifications}, {Kind::refuse, "", {}}},
      {"a data document", "data:text/html,x", {P::geolocation}, {Kind::refuse, "", {}}},
      {"a blob document", "blob:" + app + "/1b2c", {P::camera}, {Kind::refuse, "", {}}},
      {"an empty address", "", {P::camera}, {Kind::refuse, "", {}}},
      {"asking for nothing", app + "/", {}, {Kind::refuse, "", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole verdict is compared, so a right kind with a wrong origin or a leftover permission
    // fails too.
    EXPECT_EQ(judge_permission_request(remembered, PermissionRequest{c.url, c.asked}), c.verdict);
  }
}

// The state is looked up by origin, not by address, and has to agree with what
// judge_permission_request would decide for a single permission.
TEST(PermissionState, IsWhatARequestWouldMeetWithoutTheQuestion) {
  PermissionTable remembered;
  remembered[app] = {{P::notifications, PermissionAnswer::allow}, {P::geolocation, PermissionAnswer::block}};
  remembered["https://evil.example"] = {{P::notifications, PermissionAnswer::allow}};
  struct Case {
    std::string origin;
    P permission;
    PermissionState state;
  };
  // Clipboard reading is granted to the window's own origin without an entry in the table, and
  // screen stays at prompt. The foreign origin is denied although the table holds an allow for it,
  // so ownership has to outrank the stored answer.
  const Case cases[] = {
      {app, P::notifications, PermissionState::granted},
      {app, P::geolocation, PermissionState::denied},
      {app, P::camera, PermissionState::prompt},
      {app, P::screen, PermissionState::prompt},
      {app, P::clipboard_read, PermissionState::granted},
      {signin, P::notifications, PermissionState::prompt},
      {"https://evil.example", P::notifications, PermissionState::denied},
      {"https://evil.example", P::clipboard_read, PermissionState::denied},
      {"null", P::camera, PermissionState::denied},
  };
  for (const auto& c : cases) {
    // The permission appears in the trace as its enumerator's number, which tells apart the cases
    // that share an origin.
    SCOPED_TRACE(c.origin + " " + std::to_string(static_cast<int>(c.permission)));
    EXPECT_EQ(permission_state(remembered, c.origin, c.permission), c.state);
  }
}

TEST(PermissionPrompt, NamesTheSiteAndWhatItAsksFor) {
  struct Case {
    std::vector<P> permissions;
    std::string title;
  };
  // Wording follows a fixed order, not the order of the request: microphone then camera still
  // reads "camera and microphone". These two share one "use your", whereas screen with microphone
  // needs a verb for each.
  const Case cases[] = {
      {{P::notifications}, "localhost:47110 wants to show notifications"},
      {{P::geolocation}, "localhost:47110 wants to know your location"},
      {{P::camera}, "localhost:47110 wants to use your camera"},
      {{P::microphone}, "localhost:47110 wants to use your microphone"},
      {{P::camera, P::microphone}, "localhost:47110 wants to use your camera and microphone"},
      {{P::microphone, P::camera}, "localhost:47110 wants to use your camera and microphone"},
      {{P::screen}, "localhost:47110 wants to share your screen"},
      {{P::screen, P::microphone}, "localhost:47110 wants to share your screen and use your microphone"},
      {{P::geolocation, P::camera, P::notifications},
       "localhost:47110 wants to know your location, use your camera and show notifications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const PermissionPrompt prompt = permission_prompt("http://localhost:47110", c.permissions, "ZELK");
    EXPECT_EQ(prompt.title, c.title);
    EXPECT_EQ(prompt.allow_label, "Allow");
    EXPECT_EQ(prompt.block_label, "Block");
  }
  // The message promises a stored answer, so it must stay in step with which permissions are
  // really remembered.
  EXPECT_EQ(permission_prompt("http://localhost:47110", {P::camera}, "ZELK").message,
            "ZELK remembers your answer for localhost:47110.");
  EXPECT_EQ(permission_prompt("http://localhost:47110", {P::screen}, "ZELK").message, "") << "asked each time";
}

}  // namespace
}  // namespace zelk
