// The main window's daily-use hooks, as the setup step gives them to the web view: the keys
// reach the web view and the window, the zoom level survives a restart in the profile folder,
// the title follows the page, a permission answer is remembered, a notification click raises
// the window, the app's count reaches it and a notification asks for attention.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "fakes/fake_application.h"
#include "fakes/temp_dir.h"
#include "site/settings.h"
#include "window/bootstrap.h"

namespace zelk {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::TempDir;

UserInput key(Key k, bool control = false, bool shift = false, bool alt = false) {
  return UserInput{.kind = UserInput::Kind::key, .key = k, .control = control, .shift = shift, .alt = alt};
}

// Each test gets its own folder, and every start() in that test uses it. That is how a second Run
// stands for a restart: the application object is new, but what the first one saved is still on
// disk.
class DailyUse : public ::testing::Test {
 protected:
  TempDir dir{"zelk-daily"};

  struct Run {
    Run() = default;
    // Moving is allowed so that start() can return a Run; copying is not, since the destructor of
    // one copy would clear hooks the other still uses.
    Run(Run&&) = default;
    Run& operator=(Run&&) = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // The hooks that a fake application records hold its handle: let them go, or it never goes.
    ~Run() {
      // A moved-from Run has a null handle and nothing to clear.
      if (app) {
        app->last_webview_options = {};
      }
    }
    std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
    std::shared_ptr<MainWebView> webview;
    WebViewOptions& options() { return app->last_webview_options; }
    FakeWindow& window() { return *app->windows.at("main"); }
    const std::vector<std::string>& commands() { return app->webview_record->commands; }
  };

  // Builds a configuration with one window, labelled "main", runs the real setup step on the fake
  // application and hands back both. The tests then call the recorded hooks directly, in the place
  // of the web view.
  Run start() {
    Run run;
    WindowEntry entry;
    entry.label = "main";
    entry.url = {WindowUrl::Kind::external, "https://" + std::string(build_values::app_host) + "/app/"};
    entry.options.title = "ZELK";
    run.app->app_context.config.file_name = "zelk.conf.json";
    run.app->app_context.config.product_name = "ZELK";
    run.app->app_context.config.windows = {entry};
    run.app->local_data_dir = dir.path();
    auto made = setup_main_window(run.app);
    // An ASSERT would not compile here, as it returns without a value; the failure is recorded and
    // the Run comes back without a web view.
    EXPECT_TRUE(made);
    if (made) {
      run.webview = *made;
    }
    return run;
  }
};

TEST_F(DailyUse, KeysReachTheWebViewAndTheWindowBeforeThePage) {
  Run run = start();
  // The hook answers true when it has taken the input and false when the page should get it.
  auto& hook = run.options().input_hook;
  ASSERT_TRUE(hook);
  EXPECT_TRUE(hook(key(Key::f5)));
  EXPECT_TRUE(hook(key(Key::r, true, true)));
  EXPECT_TRUE(hook(key(Key::f, true)));
  EXPECT_TRUE(hook(key(Key::left, false, false, true)));
  EXPECT_TRUE(hook(UserInput{.kind = UserInput::Kind::forward_button}));
  EXPECT_FALSE(hook(key(Key::r))) << "a plain letter is the page's";
  EXPECT_FALSE(hook(key(Key::other, true)));
  // Five accepted inputs give five commands in order; the two refused ones leave no trace.
  EXPECT_EQ(run.commands(), (std::vector<std::string>{"reload", "reload bypassing cache", "find", "back", "forward"}));

  EXPECT_TRUE(hook(key(Key::f11)));
  EXPECT_TRUE(run.window().fullscreen);
  EXPECT_TRUE(hook(key(Key::f11)));
  EXPECT_FALSE(run.window().fullscreen);
  // Checked before the closing key, so that the toggles above cannot be what closed the window.
  EXPECT_FALSE(run.window().closed);
  EXPECT_TRUE(hook(key(Key::w, true)));
  EXPECT_TRUE(run.window().closed) << "closed as by its close button";

  // Once the window and web view are gone, a late key does nothing.
  run.window().emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
  const std::size_t before = run.commands().size();
  // The key is still taken, so the page does not get it, but no command follows.
  EXPECT_TRUE(hook(key(Key::f5)));
  EXPECT_EQ(run.commands().size(), before);
}

TEST_F(DailyUse, TheZoomLevelIsRememberedAcrossRuns) {
  {
    // The inner scope ends the first run before the next one starts, so the level can only come
    // from the folder.
    Run run = start();
    EXPECT_EQ(run.options().zoom_level, 1.0);
    auto& hook = run.options().input_hook;
    hook(key(Key::plus, true));
    // The equals key zooms in just like plus, so the level goes from 1.1 to 1.25.
    hook(key(Key::equal, true));
    // A negative step zooms in, here from 1.25 to 1.5; the minus key then brings it back to 1.25,
    // the level the next run must find.
    hook(UserInput{.kind = UserInput::Kind::scroll, .control = true, .scroll_steps = -1});
    hook(key(Key::minus, true));
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"zoom 1.1", "zoom 1.25", "zoom 1.5", "zoom 1.25"}));
  }
  Run next = start();
  EXPECT_EQ(next.options().zoom_level, 1.25);
  next.options().input_hook(key(Key::zero, true));
  EXPECT_EQ(next.commands(), (std::vector<std::string>{"zoom 1"}));
  // A third run shows that going back to 1 is saved as well, and does not leave the old 1.25
  // behind.
  EXPECT_EQ(start().options().zoom_level, 1.0);
}

// An engine with zoom keys of its own (the Windows control) reports the level it set.
TEST_F(DailyUse, AZoomTheEngineMadeByItselfIsRememberedToo) {
  const auto file = dir.path() / "webview" / std::string(SITE_SETTINGS_FILE_NAME);
  {
    Run run = start();
    auto& zoomed = run.options().zoom_changed;
    ASSERT_TRUE(zoomed);
    // Stands for the engine reporting 1.75. The level is taken over without a zoom command, and
    // the plus key below steps from it to 2; stepping from the initial 1 would have given 1.1.
    zoomed(1.75);
    zoomed(0.1);  // not a level the settings take: the last one stays
    EXPECT_TRUE(run.commands().empty()) << "the engine has the level already";
    run.options().input_hook(key(Key::plus, true));
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"zoom 2"})) << "the keys go on from the engine's level";
  }
  {
    Run run = start();
    EXPECT_EQ(run.options().zoom_level, 2.0);
    // With the file gone, a write would show up as its return. Reporting the unchanged 2.0 must
    // not bring it back, while the 0.9 after it must be saved for the last run to find.
    ASSERT_TRUE(std::filesystem::remove(file));
    run.options().zoom_changed(2.0);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the level it has is not written again";
    run.options().zoom_changed(0.9);
  }
  EXPECT_EQ(start().options().zoom_level, 0.9);
}

TEST_F(DailyUse, TheTitleFollowsThePage) {
  Run run = start();
  const std::string page = "https://" + std::string(build_values::app_host) + "/app/inbox";
  run.options().title_handler(page, "Inbox (1)");
  EXPECT_EQ(run.window().title, "Inbox (1)");
  // An empty title falls back to the product name, so the page's previous title does not linger.
  run.options().title_handler(page, "");
  EXPECT_EQ(run.window().title, "ZELK");
  // The title of about:blank is not taken, though it is not empty.
  run.options().title_handler("about:blank", "Offline");
  EXPECT_EQ(run.window().title, "ZELK");
}

TEST_F(DailyUse, APermissionAnswerIsRememberedAndNotificationsRaiseTheWindow) {
  const std::string origin = "https://" + std::string(build_values::app_host);
  {
    Run run = start();
    EXPECT_TRUE(run.options().notification_origins().allowed.empty());
    std::optional<bool> decided;
    // Holds the callback of the prompt, so the test can give the user's answer later, after the
    // question has been checked.
    std::function<void(PromptAnswer)> answer;
    std::string question;
    run.options().permission_handler(
        PermissionRequest{origin + "/app/", {SitePermission::notifications}},
        PermissionReply{.decide = [&](bool allow) { decided = allow; },
                        .ask =
                            [&](const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered) {
                              question = prompt.title;
                              answer = std::move(answered);
                            }});
    EXPECT_EQ(question, std::string(build_values::app_host) + " wants to show notifications");
    // Stops the test if no prompt was made, since calling the empty function would throw.
    ASSERT_TRUE(answer);
    answer(PromptAnswer::allow);
    // Comparing the optional itself also fails if no decision was ever passed on.
    EXPECT_EQ(decided, true);

    // Both states are set to the opposite of what is expected, so the click has to restore the
    // window and focus it too.
    run.window().minimized = true;
    run.window().focused = false;
    run.options().notification_clicked();
    EXPECT_FALSE(run.window().minimized);
    EXPECT_TRUE(run.window().focused);
  }
  Run next = start();
  // The answer is kept for the origin, without the /app/ path of the page that asked.
  EXPECT_EQ(next.options().notification_origins().allowed, std::vector<std::string>{origin});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "webview" / std::string(SITE_SETTINGS_FILE_NAME)));
}

TEST_F(DailyUse, TheCountReachesTheWindowOnlyWhenItChangesAndANotificationAsksForAttention) {
  Run run = start();
  const std::string app = "https://" + std::string(build_values::app_host) + "/app/";
  auto& options = run.options();
  ASSERT_TRUE(options.document_started && options.title_handler && options.message_handler &&
              options.notification_shown);
  // Turns each recorded badge into one string, so the full history can be compared and a repeated
  // call would show as an extra entry.
  const auto badges = [&] {
    std::vector<std::string> shown;
    for (const auto& badge : run.window().badges) {
      shown.push_back(badge.kind == AppBadge::Kind::none ? "none" : badge.label + " / " + badge.description);
    }
    return shown;
  };

  // The title gives 3, and the same count under another fragment adds nothing. The guest site's
  // message is ignored, while the app's own 12 is labelled 9+ with the exact number in the
  // description. The last three calls add a single "none" between them.
  options.document_started("about:blank");
  options.title_handler("about:blank", "ZELK");
  options.document_started(app);
  options.title_handler(app, "(3) Inbox");
  EXPECT_EQ(run.window().title, "(3) Inbox") << "the title still follows the page";
  options.title_handler(app + "#/inbox", "(3) Inbox");
  options.message_handler("https://guest.example/", "zelk:badge:4");
  options.message_handler(app, "zelk:badge:12");
  options.title_handler(app, "Inbox");
  options.message_handler(app, "zelk:badge:0");
  options.document_started(app);
  EXPECT_EQ(badges(), (std::vector<std::string>{"3 / 3 unread", "9+ / 12 unread", "none"}));

  // A window that cannot show it is asked again at the next change.
  run.window().unsupported.insert("set_badge");
  // This attempt fails, so 1 must not count as shown. The same title then has to ask again, which
  // gives the fourth badge; had the failed value been remembered, the second call would look like
  // no change.
  options.title_handler(app, "(1) Inbox");
  run.window().unsupported.clear();
  options.title_handler(app, "(1) Inbox");
  EXPECT_EQ(badges(), (std::vector<std::string>{"3 / 3 unread", "9+ / 12 unread", "none", "1 / 1 unread"}));

  options.notification_shown();
  EXPECT_EQ(run.window().attention_requests, 1);
}

TEST_F(DailyUse, DialogsOfOtherSitesAreNamedByTheirOrigin) {
  Run run = start();
  // With no origin to name, the dialog carries the product's name; for another site the origin is
  // shown without its scheme.
  EXPECT_EQ(run.options().dialog_title(""), "ZELK");
  EXPECT_EQ(run.options().dialog_title("https://ads.example"), "An embedded page at ads.example says");
}

}  // namespace
}  // namespace zelk
