// The permission questions over a real settings file: what is asked, what the answers decide,
// and what is left in the profile folder for the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "fakes/temp_dir.h"
#include "shell/services.h"
#include "site/permissions.h"
#include "site/settings.h"

namespace zelk {
namespace {

using P = SitePermission;
using testing::TempDir;

// Scheme, host and port with no path: answers are stored under this exact text, so the tests use
// it as the map key and add a path only to make a page's URL.
const std::string app = "http://" + std::string(build_values::app_host) + ":47110";

// One request's reply, as a backend gives it: what it decided, and the question it was asked to show.
struct Asked {
  // Holds one entry per request, while prompts and answers grow only when a question is shown. The
  // indexes therefore drift apart: a third request may be decided by answers[1].
  std::vector<std::optional<bool>> decisions;
  std::vector<PermissionPrompt> prompts;
  std::vector<std::function<void(PromptAnswer)>> answers;

  PermissionReply reply() {
    // The slot is captured as an index because later requests grow the vector and may move its
    // elements. The callbacks also capture this, so the object must stay in place while a reply
    // can still be used.
    const std::size_t slot = decisions.size();
    decisions.emplace_back();
    return PermissionReply{
        .decide = [this, slot](bool allow) { decisions[slot] = allow; },
        .ask =
            [this](const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered) {
              prompts.push_back(prompt);
              answers.push_back(std::move(answered));
            },
    };
  }
};

class Keeper : public ::testing::Test {
 protected:
  // Members are built in the order declared, and each needs the one before: the folder gives the
  // path, the path the settings, the settings the keeper. GoogleTest makes a new fixture for each
  // test, so no answers carry over.
  TempDir dir{"zelk-site"};
  std::filesystem::path file = dir.path() / "webview" / std::string(SITE_SETTINGS_FILE_NAME);
  std::shared_ptr<SiteSettingsFile> settings = std::make_shared<SiteSettingsFile>(file, system_services().files);
  PermissionKeeper keeper{settings, "ZELK"};
  Asked asked;

  void request(std::vector<P> permissions, std::string url = app + "/app/") {
    keeper.handle(PermissionRequest{std::move(url), std::move(permissions)}, asked.reply());
  }
};

TEST_F(Keeper, AllowIsRememberedAndGrantsWithoutAQuestionAfterARestart) {
  request({P::notifications});
  ASSERT_EQ(asked.prompts.size(), 1U);
  EXPECT_EQ(asked.prompts[0].title, std::string(build_values::app_host) + ":47110 wants to show notifications");
  EXPECT_EQ(asked.decisions[0], std::nullopt) << "undecided while the question is open";
  asked.answers[0](PromptAnswer::allow);
  EXPECT_EQ(asked.decisions[0], true);

  // A second object reads the file from disk, so an answer held only in memory would fail here.
  SiteSettingsFile reread(file, system_services().files);
  EXPECT_EQ(reread.settings().permissions.at(app).at(P::notifications), PermissionAnswer::allow);
  PermissionKeeper next_run(std::make_shared<SiteSettingsFile>(file, system_services().files), "ZELK");
  Asked again;
  // Another path of the same origin, which must find the stored answer.
  next_run.handle(PermissionRequest{app + "/app/other", {P::notifications}}, again.reply());
  EXPECT_TRUE(again.prompts.empty());
  EXPECT_EQ(again.decisions[0], true);
  EXPECT_EQ(next_run.notification_origins().allowed, std::vector<std::string>{app});
  EXPECT_TRUE(next_run.notification_origins().blocked.empty());
}

TEST_F(Keeper, BlockIsRememberedAndADismissedQuestionIsNot) {
  request({P::geolocation});
  asked.answers[0](PromptAnswer::block);
  EXPECT_EQ(asked.decisions[0], false);
  request({P::geolocation});
  EXPECT_EQ(asked.prompts.size(), 1U) << "not asked again";
  EXPECT_EQ(asked.decisions[1], false);

  request({P::notifications});
  // This is the third request but only the second question, as the repeated geolocation request
  // was settled from the stored block.
  asked.answers[1](PromptAnswer::dismissed);
  EXPECT_EQ(asked.decisions[2], false);
  request({P::notifications});
  EXPECT_EQ(asked.prompts.size(), 3U) << "asked again";
  // The origin's entry exists because of the geolocation block, so at() finds it and only the
  // notifications answer is missing.
  EXPECT_FALSE(
      SiteSettingsFile(file, system_services().files).settings().permissions.at(app).contains(P::notifications));
  asked.answers[2](PromptAnswer::block);
  EXPECT_EQ(keeper.notification_origins().blocked, std::vector<std::string>{app});
}

TEST_F(Keeper, RequestsWaitingOnTheSameQuestionShareItsAnswer) {
  request({P::camera, P::microphone});
  request({P::camera, P::microphone});
  // Camera alone is not the same question as camera with microphone, so three requests make two
  // prompts.
  request({P::camera});  // another question
  ASSERT_EQ(asked.prompts.size(), 2U);
  EXPECT_EQ(asked.prompts[0].title,
            std::string(build_values::app_host) + ":47110 wants to use your camera and microphone");
  asked.answers[0](PromptAnswer::allow);
  asked.answers[0](PromptAnswer::block);  // a second answer to the same question changes nothing
  EXPECT_EQ(asked.decisions[0], true);
  EXPECT_EQ(asked.decisions[1], true);
  // Allowing the pair does not settle a camera question that is already open; it waits for its own
  // answer.
  EXPECT_EQ(asked.decisions[2], std::nullopt);
  // One answer to a joint question is stored for each permission in it.
  EXPECT_EQ(SiteSettingsFile(file, system_services().files).settings().permissions.at(app).at(P::microphone),
            PermissionAnswer::allow);
  asked.answers[1](PromptAnswer::block);
  EXPECT_EQ(asked.decisions[2], false);
}

TEST_F(Keeper, ForeignOriginsAndScreenCaptureLeaveNothingBehind) {
  request({P::notifications}, "http://127.0.0.1:47111/frame");
  request({P::clipboard_read}, "http://127.0.0.1:47111/frame");
  EXPECT_TRUE(asked.prompts.empty()) << "refused without a question";
  EXPECT_EQ(asked.decisions[0], false);
  EXPECT_EQ(asked.decisions[1], false);
  // Clipboard reading is decided by origin alone: granted to the program's own, refused to the
  // foreign one above, with no prompt either way.
  request({P::clipboard_read});
  EXPECT_EQ(asked.decisions[2], true);
  EXPECT_TRUE(asked.prompts.empty());

  // The earlier requests raised no prompt, so this fourth request has the first question,
  // answers[0].
  request({P::screen});
  asked.answers[0](PromptAnswer::allow);
  EXPECT_EQ(asked.decisions[3], true);
  request({P::screen});
  EXPECT_EQ(asked.prompts.size(), 2U) << "asked every time";
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing to remember, nothing written";
}

TEST_F(Keeper, AnUnreadableFileCountsAsNoAnswersAndIsReplaced) {
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner block closes the stream, so the text is on disk before the keeper below reads it.
    std::ofstream out(file);
    // The outermost brace stays open, so this is not valid JSON, and the well-formed camera answer
    // inside is dropped with the rest.
    out << R"({"zoom": 1, "permissions": {")" << app << R"(": {"camera": "allow"}, "x": 1})";
  }
  // The fixture's settings were made before this file existed, so a new object has to read it.
  PermissionKeeper fresh(std::make_shared<SiteSettingsFile>(file, system_services().files), "ZELK");
  Asked these;
  fresh.handle(PermissionRequest{app + "/", {P::camera}}, these.reply());
  ASSERT_EQ(these.prompts.size(), 1U) << "the rejected file's answer does not count";
  these.answers[0](PromptAnswer::block);
  const SiteSettingsFile reread(file, system_services().files);
  EXPECT_EQ(reread.settings().permissions.at(app).at(P::camera), PermissionAnswer::block);
  // Only the new answer's origin is left; nothing of the rejected text was carried over.
  EXPECT_EQ(reread.settings().permissions.size(), 1U);
}

TEST_F(Keeper, TheZoomLevelIsKeptBesideTheAnswers) {
  // With no file yet, the zoom starts at 1.0.
  EXPECT_EQ(settings->settings().zoom, 1.0);
  ASSERT_TRUE(settings->set_zoom(1.5));
  EXPECT_FALSE(settings->set_zoom(6.0));
  EXPECT_FALSE(settings->set_zoom(0.0));
  // Reading 1.5 back shows both that set_zoom saved at once and that the two refused values did
  // not replace it.
  EXPECT_EQ(SiteSettingsFile(file, system_services().files).settings().zoom, 1.5);
}

}  // namespace
}  // namespace zelk
