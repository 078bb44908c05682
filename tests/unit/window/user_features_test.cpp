// The main window's user-feature hooks, as the setup step gives them to the web view: the keys
// reach the web view and the window, the zoom level survives a restart in the profile folder,
// the title follows the page, a permission answer is remembered, a notification click raises
// the window, the app's count reaches it and a notification asks for attention.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "fakes/fake_application.h"
#include "fakes/temp_dir.h"
#include "shell/opener.h"
#include "site/settings.h"
#include "window/bootstrap.h"

namespace zelk {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::TempDir;

// The flags come in the order control, shift, alt, so key(Key::left, false, false, true) is
// Alt+Left and key(Key::r, true, true) is Ctrl+Shift+R.
UserInput key(Key k, bool control = false, bool shift = false, bool alt = false) {
  return UserInput{.kind = UserInput::Kind::key, .key = k, .control = control, .shift = shift, .alt = alt};
}

// A restart is played by calling start() again in one test: each Run has a new fake application,
// but all of them use the same profile folder, so whatever the later one knows it must have read
// from disk.
class DailyUse : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a profile lasts for the runs of one
  // test and does not reach the next.
  TempDir dir{"zelk-features"};

  // One run of the program. It is move-only because its destructor clears the application's hooks:
  // a copy sharing the same application would wipe them while the other was still in use.
  struct Run {
    Run() = default;
    Run(Run&&) = default;
    Run& operator=(Run&&) = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // The hooks that a fake application records hold its handle: let them go, or it never goes.
    ~Run() {
      // A moved-from Run has a null app and must leave the hooks alone, as they now belong to the
      // Run it was moved into.
      if (app) {
        app->last_webview_options = {};
      }
    }
    std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
    std::shared_ptr<MainWebView> webview;
    // This returns the application's own record rather than a copy, so references taken from it,
    // such as the tests' `hook`, are valid only while the Run lives.
    WebViewOptions& options() { return app->last_webview_options; }
    // at() throws when there is no window labelled "main", so a failed setup ends the test here
    // instead of reading a window that does not exist.
    FakeWindow& window() { return *app->windows.at("main"); }
    const std::vector<std::string>& commands() { return app->webview_record->commands; }
  };

  // Builds the application's configuration in memory, points it at the fixture's profile folder
  // and runs the real setup step. What the tests then call are the hooks that step recorded in the
  // fake.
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
    // The opener has to be in the list before the setup step runs, because that step gives it the
    // failure handler which the notice test later takes from it.
    run.app->facility_list.push_back(std::make_unique<ExternalOpenerFacility>(nullptr));
    auto made = setup_main_window(run.app);
    // An ASSERT macro returns without a value, which a function returning a Run cannot do, so the
    // failure is only recorded and `webview` stays null.
    EXPECT_TRUE(made);
    if (made) {
      run.webview = *made;
    }
    return run;
  }
};

TEST_F(DailyUse, KeysReachTheWebViewAndTheWindowBeforeThePage) {
  Run run = start();
  auto& hook = run.options().chrome.input_hook;
  ASSERT_TRUE(hook);
  EXPECT_TRUE(hook(key(Key::f5)));
  EXPECT_TRUE(hook(key(Key::r, true, true)));
  EXPECT_TRUE(hook(key(Key::f, true)));
  EXPECT_TRUE(hook(key(Key::left, false, false, true)));
  EXPECT_TRUE(hook(UserInput{.kind = UserInput::Kind::forward_button}));
  EXPECT_TRUE(hook(key(Key::p, true)));
  // The hook's result says whether the key was taken: true keeps it from the page, false passes it
  // on. R without Control and an unknown key with Control both go to the page.
  EXPECT_FALSE(hook(key(Key::r))) << "a plain letter is the page's";
  EXPECT_FALSE(hook(key(Key::other, true)));
  // Six taken inputs give six commands, in order. The two refused ones left nothing here.
  EXPECT_EQ(run.commands(),
            (std::vector<std::string>{"reload", "reload bypassing cache", "find", "back", "forward", "print"}));
  // The page's own context menu prints the same way.
  for (const auto& entry : run.options().chrome.context_menu(ContextMenuRequest{{MenuItem::reload}, ""})) {
    if (entry.label == "Print...") {
      entry.activate();
    }
  }
  EXPECT_EQ(run.commands().back(), "print");
  // The size is what proves that the menu entry exists and works: Ctrl+P had already left "print"
  // as the last command, so without a seventh command the check above would pass even if no entry
  // matched.
  EXPECT_EQ(run.commands().size(), 7U);

  // One key goes both ways: the first F11 enters full screen and the second leaves it.
  EXPECT_TRUE(hook(key(Key::f11)));
  EXPECT_TRUE(run.window().fullscreen);
  EXPECT_TRUE(hook(key(Key::f11)));
  EXPECT_FALSE(run.window().fullscreen);
  EXPECT_FALSE(run.window().closed);
  EXPECT_TRUE(hook(key(Key::w, true)));
  EXPECT_TRUE(run.window().closed) << "closed as by its close button";

  // Once the window and web view are gone, a late key does nothing.
  run.window().emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
  const std::size_t before = run.commands().size();
  // The key still counts as taken, but no command is added. The hook itself outlives the window
  // because the application's record holds it.
  EXPECT_TRUE(hook(key(Key::f5)));
  EXPECT_EQ(run.commands().size(), before);
}

TEST_F(DailyUse, TheZoomLevelIsRememberedAcrossRuns) {
  {
    Run run = start();
    EXPECT_EQ(run.options().page.zoom_level, 1.0);
    auto& hook = run.options().chrome.input_hook;
    hook(key(Key::plus, true));
    hook(key(Key::equal, true));
    // A scroll step of -1 with Control zooms in, here from 1.25 to 1.5. The minus key then goes
    // one level back, to 1.25, which is the level the next run must start with.
    hook(UserInput{.kind = UserInput::Kind::scroll, .control = true, .scroll_steps = -1});
    hook(key(Key::minus, true));
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"zoom 1.1", "zoom 1.25", "zoom 1.5", "zoom 1.25"}));
  }
  Run next = start();
  EXPECT_EQ(next.options().page.zoom_level, 1.25);
  next.options().chrome.input_hook(key(Key::zero, true));
  EXPECT_EQ(next.commands(), (std::vector<std::string>{"zoom 1"}));
  // `next` is still alive while this third run starts, so the level must have been saved when the
  // key was pressed and not when a run ends.
  EXPECT_EQ(start().options().page.zoom_level, 1.0);
}

TEST_F(DailyUse, AChangedZoomLevelShowsWithAResetThatGoesBackTo100) {
  Run run = start();
  auto& hook = run.options().chrome.input_hook;
  hook(key(Key::plus, true));
  hook(key(Key::zero, true));
  hook(key(Key::zero, true));  // at 100 % already: nothing changes, nothing shows
  hook(key(Key::minus, true));
  // This refers to the live list, so the notice that Reset adds further down can be read through
  // the same name.
  const auto& notices = run.app->webview_record->notices;
  std::vector<std::string> shown;
  for (const auto& notice : notices) {
    SCOPED_TRACE(notice.text);
    EXPECT_EQ(notice.kind, Notice::Kind::zoom);
    EXPECT_EQ(notice.button_label, "Reset");
    EXPECT_EQ(notice.lifetime, std::chrono::milliseconds(2000));
    EXPECT_FALSE(notice.closable);
    shown.push_back(notice.text);
  }
  // Four keys give three notices: 110 after plus, 100 after the first zero, nothing for the second
  // zero, and 90 after minus.
  EXPECT_EQ(shown, (std::vector<std::string>{"110 %", "100 %", "90 %"}));
  const auto reset = notices.back().pressed;  // a copy: pressing it shows a notice of its own
  ASSERT_TRUE(reset);
  reset();
  // The second zero sent no command either. The last "zoom 1" is from the Reset button, which
  // takes the same way as the key.
  EXPECT_EQ(run.commands(), (std::vector<std::string>{"zoom 1.1", "zoom 1", "zoom 0.9", "zoom 1"}));
  EXPECT_EQ(notices.back().text, "100 %");
  EXPECT_EQ(start().options().page.zoom_level, 1.0) << "Reset is kept as the keys' level is";
}

TEST_F(DailyUse, AnAddressThatCouldNotBeOpenedShowsInANoticeThatCopiesIt) {
  Run run = start();
  const auto& handler = find_facility<ExternalOpenerFacility>(*run.app)->failure_handler();
  ASSERT_TRUE(handler) << "the window takes the opener's failures";
  // Calling the handler directly stands for an address that failed to open, so the test starts no
  // outside program.
  handler("mailto:team@example.org?subject=hi");
  const auto& notices = run.app->webview_record->notices;
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].kind, Notice::Kind::open_failed);
  EXPECT_EQ(notices[0].text, "Could not open mailto:team@example.org?subject=hi");
  EXPECT_EQ(notices[0].button_label, "Copy Address");
  EXPECT_TRUE(notices[0].closable);
  EXPECT_EQ(notices[0].lifetime.count(), 0) << "it stays until closed";
  // The copy goes through the web view, which is why it shows up among its commands.
  notices[0].pressed();
  EXPECT_EQ(run.commands(), std::vector<std::string>{"copy mailto:team@example.org?subject=hi"});

  run.window().emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
  // The opener keeps the handler after the window is destroyed, so a late failure must be harmless
  // and add nothing to the list.
  handler("tel:123");
  EXPECT_EQ(notices.size(), 1U) << "no window, no notice";
}

// An engine with zoom keys of its own (the Windows control) reports the level it set.
TEST_F(DailyUse, AZoomTheEngineMadeByItselfIsRememberedToo) {
  const auto file = dir.path() / "webview" / std::string(SITE_SETTINGS_FILE_NAME);
  {
    Run run = start();
    auto& zoomed = run.options().events.zoom_changed;
    ASSERT_TRUE(zoomed);
    // The engine's report updates the remembered level without sending a zoom command back. The
    // next plus therefore steps from 1.75 to 2, and not from 1.0 to 1.1.
    zoomed(1.75);
    zoomed(0.1);  // not a level the settings take: the last one stays
    EXPECT_TRUE(run.commands().empty()) << "the engine has the level already";
    run.options().chrome.input_hook(key(Key::plus, true));
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"zoom 2"})) << "the keys go on from the engine's level";
  }
  {
    Run run = start();
    EXPECT_EQ(run.options().page.zoom_level, 2.0);
    // With the file removed, any write would show as the file coming back. Reporting 2.0, the
    // level loaded at the start, must not bring it back, while the 0.9 that follows must be saved
    // again.
    ASSERT_TRUE(std::filesystem::remove(file));
    run.options().events.zoom_changed(2.0);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the level it has is not written again";
    run.options().events.zoom_changed(0.9);
  }
  EXPECT_EQ(start().options().page.zoom_level, 0.9);
}

TEST_F(DailyUse, TheTitleFollowsThePage) {
  Run run = start();
  const std::string page = "https://" + std::string(build_values::app_host) + "/app/inbox";
  run.options().events.title_handler(page, "Inbox (1)");
  EXPECT_EQ(run.window().title, "Inbox (1)");
  // An empty title, like the title of a page that is not the app's, falls back to the configured
  // "ZELK" instead of leaving the last one standing.
  run.options().events.title_handler(page, "");
  EXPECT_EQ(run.window().title, "ZELK");
  run.options().events.title_handler("about:blank", "Offline");
  EXPECT_EQ(run.window().title, "ZELK");
}

TEST_F(DailyUse, APermissionAnswerIsRememberedAndNotificationsRaiseTheWindow) {
  const std::string origin = "https://" + std::string(build_values::app_host);
  {
    Run run = start();
    EXPECT_TRUE(run.options().permissions.notification_origins().allowed.empty());
    // Empty until `decide` is called, so the comparison with true below also fails when no
    // decision arrives at all.
    std::optional<bool> decided;
    std::function<void(PromptAnswer)> answer;
    std::string question;
    run.options().permissions.permission_handler(
        PermissionRequest{origin + "/app/", {SitePermission::notifications}},
        PermissionReply{.decide = [&](bool allow) { decided = allow; },
                        .ask =
                            [&](const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered) {
                              // The callback is kept rather than called at once, as a user answers
                              // some time after the question is shown. The test then gives the
                              // answer itself.
                              question = prompt.title;
                              answer = std::move(answered);
                            }});
    EXPECT_EQ(question, std::string(build_values::app_host) + " wants to show notifications");
    ASSERT_TRUE(answer);
    answer(PromptAnswer::allow);
    EXPECT_EQ(decided, true);

    run.window().minimized = true;
    run.window().focused = false;
    run.options().permissions.notification_clicked();
    EXPECT_FALSE(run.window().minimized);
    EXPECT_TRUE(run.window().focused);
  }
  Run next = start();
  // The request named a page under /app/, but what is remembered is the bare origin, so the answer
  // holds for the whole site.
  EXPECT_EQ(next.options().permissions.notification_origins().allowed, std::vector<std::string>{origin});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "webview" / std::string(SITE_SETTINGS_FILE_NAME)));
}

// Sets the variables the user's languages come from for the life of the test, and puts back what
// was there before.
class LanguageVariables {
 public:
  // A variable missing from `values` is removed, not left as it is, so that an LC_ALL set on the
  // machine cannot change which languages the test sees.
  explicit LanguageVariables(const std::map<std::string, std::string>& values) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* was = std::getenv(name);
      // The text is copied because a later setenv may invalidate the pointer from getenv. The
      // empty optional keeps "was not set" apart from "was set to an empty string", and the
      // destructor unsets only the former.
      saved_[name] = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
      const auto value = values.find(name);
      if (value != values.end()) {
        setenv(name, value->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~LanguageVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // The environment belongs to the whole process, and a copy would put the old values back a
  // second time, perhaps too early.
  LanguageVariables(const LanguageVariables&) = delete;
  LanguageVariables& operator=(const LanguageVariables&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The "Check Spelling" entry of a text field's menu, if there is one.
std::optional<ContextMenuEntry> spelling_toggle(WebViewOptions& options) {
  ContextMenuRequest field{{MenuItem::cut, MenuItem::copy, MenuItem::paste}, ""};
  field.editable = true;
  for (auto& entry : options.chrome.context_menu(field)) {
    if (entry.label == "Check Spelling") {
      // The entry is returned by value, so it can be activated after the menu is gone. Its
      // `checked` is fixed at that moment: to see a change, ask for the menu again.
      return entry;
    }
  }
  return std::nullopt;
}

TEST_F(DailyUse, SpellingIsCheckedInTheUsersLanguagesAndItsToggleHoldsAtTheNextStart) {
  const LanguageVariables variables({{"LANGUAGE", "fr"}, {"LANG", "de_DE.UTF-8"}});
  {
    Run run = start();
    EXPECT_TRUE(run.options().page.spell_checking) << "on unless the user turned it off";
    EXPECT_FALSE(spelling_toggle(run.options())) << "no toggle before a dictionary is known";
    // LANGUAGE comes before LANG, so "fr" finds fr_FR first and "de_DE.UTF-8" then finds de_DE.
    // The available en_US is left out as it is not one of the user's languages. This call is also
    // what makes the toggle appear in the menu.
    EXPECT_EQ(run.options().page.spelling_dictionaries({"en_US", "de_DE", "fr_FR"}),
              (std::vector<std::string>{"fr_FR", "de_DE"}));
    auto toggle = spelling_toggle(run.options());
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->checked, true);
    toggle->activate();
    EXPECT_EQ(run.commands(), std::vector<std::string>{"spelling off"});
    EXPECT_EQ(spelling_toggle(run.options())->checked, false);
  }
  {
    Run next = start();
    EXPECT_FALSE(next.options().page.spell_checking) << "off as it was left";
    // Each run has to be told its dictionaries before it offers the toggle. They are chosen even
    // while checking is off, so it can be turned on again.
    EXPECT_EQ(next.options().page.spelling_dictionaries({"de_DE"}), std::vector<std::string>{"de_DE"});
    spelling_toggle(next.options())->activate();
    EXPECT_EQ(next.commands(), std::vector<std::string>{"spelling on"});
  }
  Run without = start();
  EXPECT_TRUE(without.options().page.spelling_dictionaries({"en_US"}).empty());
  EXPECT_FALSE(spelling_toggle(without.options())) << "no dictionary of the user's languages: no toggle";
}

TEST_F(DailyUse, TheCountReachesTheWindowOnlyWhenItChangesAndANotificationAsksForAttention) {
  Run run = start();
  const std::string app = "https://" + std::string(build_values::app_host) + "/app/";
  auto& options = run.options();
  ASSERT_TRUE(options.events.document_started && options.events.title_handler && options.events.message_handler &&
              options.permissions.notification_shown);
  // Writes each badge the window received as "label / description", or "none" for a cleared one,
  // so that the whole sequence can be compared at once.
  const auto badges = [&] {
    std::vector<std::string> shown;
    for (const auto& badge : run.window().badges) {
      shown.push_back(badge.kind == AppBadge::Kind::none ? "none" : badge.label + " / " + badge.description);
    }
    return shown;
  };

  options.events.document_started("about:blank");
  options.events.title_handler("about:blank", "ZELK");
  options.events.document_started(app);
  options.events.title_handler(app, "(3) Inbox");
  EXPECT_EQ(run.window().title, "(3) Inbox") << "the title still follows the page";
  // The count is still 3, so no second badge is sent.
  options.events.title_handler(app + "#/inbox", "(3) Inbox");
  // A message from another origin is ignored: a 4 would otherwise appear in the list.
  options.events.message_handler("https://guest.example/", "zelk:badge:4");
  options.events.message_handler(app, "zelk:badge:12");
  options.events.title_handler(app, "Inbox");
  options.events.message_handler(app, "zelk:badge:0");
  options.events.document_started(app);
  // Twelve is shortened to "9+" on the label but stays exact in the description. The title without
  // a number, the message with 0 and the new document together add a single "none", since a count
  // that is already clear is not sent again.
  EXPECT_EQ(badges(), (std::vector<std::string>{"3 / 3 unread", "9+ / 12 unread", "none"}));

  // A window that cannot show it is asked again at the next change.
  run.window().unsupported.insert("set_badge");
  options.events.title_handler(app, "(1) Inbox");
  run.window().unsupported.clear();
  // The title is the same as before, yet the badge is sent now: the refused attempt was not taken
  // as shown.
  options.events.title_handler(app, "(1) Inbox");
  EXPECT_EQ(badges(), (std::vector<std::string>{"3 / 3 unread", "9+ / 12 unread", "none", "1 / 1 unread"}));

  options.permissions.notification_shown();
  EXPECT_EQ(run.window().attention_requests, 1);
}

TEST_F(DailyUse, DialogsOfOtherSitesAreNamedByTheirOrigin) {
  Run run = start();
  // An empty origin stands for the app's own page, so the dialog carries the app's title. Another
  // origin is named by its host, without the scheme.
  EXPECT_EQ(run.options().chrome.dialog_title(""), "ZELK");
  EXPECT_EQ(run.options().chrome.dialog_title("https://ads.example"), "An embedded page at ads.example says");
}

}  // namespace
}  // namespace zelk
