/*
 * Checks how an application address gets into the main window's web view and how the window
 * recovers when a page is lost. The first tests work on pure functions: quoting an address as a
 * script literal, filling it into the offline page's template, and turning a recovery or check
 * step into a page action. The fixture tests run the setup step on a fake application, which
 * records the options its web view was given. They then call the recorded handlers directly, in
 * the order an engine would, and look at the action that comes back. The handlers of one window
 * share state, so an answer depends on the calls made before it: a page load, a failure and a
 * system event have to come in the order written.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_values.h"
#include "config/generated.h"
#include "fakes/fake_application.h"
#include "text/text.h"
#include "window/bootstrap.h"
#include "window/offline_page.h"
#include "window/recovery_actions.h"

namespace zelk {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;

// The escaped set is the double quote, the backslash, the less-than sign and the controls below
// 0x20. The less-than sign matters because the literal ends up inside a script element, where a
// raw closing tag would end the script whatever the quoting. Everything else in the table passes
// through byte for byte, including 0x7f, the line separators U+2028 and U+2029, and multi-byte
// UTF-8.
TEST(JsStringLiteral, EscapesExactlyTheUnsafeCharacters) {
  struct Case {
    std::string input;
    std::string literal;
  };
  const Case cases[] = {
      {"https://app.zelk.example/app/", "\"https://app.zelk.example/app/\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"</script>", "\"\\u003c/script>\""},
      {"\t", "\"\\u0009\""},
      {"\n", "\"\\u000a\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"> & ' /", "\"> & ' /\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"h\u00e9llo \U0001F600", "\"h\u00e9llo \U0001F600\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text::to_js_string_literal(c.input), c.literal);
  }
  // Every control character takes the six-character form, never a short one.
  for (int code = 0; code < 0x20; ++code) {
    static constexpr char hex[] = "0123456789abcdef";
    // The high and low halves of the code pick the last two digits. For 0x1f, the shift gives 1
    // and the mask gives 15, so the expected text ends in 001f. Two digits are enough because the
    // loop stops below 0x20.
    const std::string expected = std::string("\"\\u00") + hex[code >> 4] + hex[code & 0xf] + "\"";
    EXPECT_EQ(text::to_js_string_literal(std::string(1, static_cast<char>(code))), expected) << code;
  }
}

// The address token must occur once in the built-in template, and filling must leave the text on
// both sides of it untouched, which the two substring comparisons below establish.
TEST(OfflinePage, FillingReplacesTheTokenAndNothingElse) {
  const std::string_view page = generated::offline_page_template();
  // Equal first and last positions also hold when the token is absent, since both searches then
  // return npos. The next assertion rules that case out, and the offsets used further down depend
  // on it.
  ASSERT_EQ(page.find(APP_URL_PLACEHOLDER), page.rfind(APP_URL_PLACEHOLDER)) << "exactly one token";
  ASSERT_NE(page.find(APP_URL_PLACEHOLDER), std::string_view::npos);
  const std::string literal = text::to_js_string_literal("https://app.zelk.example/a\"b<c/");
  const std::string filled = fill_offline_page(page, literal);
  // The token is 18 characters long: 16 for the name with its underscores and 2 for the quotes
  // around it. The quotes belong to the token because the literal brings its own; leaving them in
  // place would double them.
  EXPECT_EQ(filled.size(), page.size() - 18 + literal.size());
  EXPECT_EQ(filled.find("__ZELK_APP_URL__"), std::string::npos);
  const std::size_t at = page.find(APP_URL_PLACEHOLDER);
  EXPECT_EQ(filled.substr(0, at), page.substr(0, at));
  EXPECT_EQ(filled.substr(at, literal.size()), literal);
  EXPECT_EQ(filled.substr(at + literal.size()), page.substr(at + 18));
  // The function itself does not rely on the token being unique: with two tokens, both are
  // replaced, quotes included, and the text between them stays.
  EXPECT_EQ(fill_offline_page("a\"__ZELK_APP_URL__\"b\"__ZELK_APP_URL__\"", "X"), "aXbX");
}

// A page that does not wait is just the filled template, with its start token left as it is. A
// page that waits also has the start token replaced, which sets START to "offline".
TEST(OfflinePage, APageForAnAddressIsTheFirstStartsPageUnlessItWaits) {
  const std::string_view page = generated::offline_page_template();
  ASSERT_EQ(page.find(START_PLACEHOLDER), page.rfind(START_PLACEHOLDER)) << "exactly one start token";
  ASSERT_NE(page.find(START_PLACEHOLDER), std::string_view::npos);
  // The quote and the closing script tag in this address would break the page if they were
  // inserted raw, so finding the escaped literal in the result shows that this path quotes too.
  const std::string address = "https://app.zelk.example/app/p?q=\"</script>";
  const std::string literal = text::to_js_string_literal(address);
  EXPECT_EQ(offline_page_for(page, address, false), fill_offline_page(page, literal));
  const std::string waiting = offline_page_for(page, address, true);
  EXPECT_EQ(waiting.find("__ZELK_"), std::string::npos);
  EXPECT_NE(waiting.find("= " + literal + ";"), std::string::npos);
  EXPECT_NE(waiting.find("var START = \"offline\";"), std::string::npos);
  // The start token gives way to the word offline in quotes, 7 + 2 = 9 characters. The two pages
  // may differ in length by nothing else.
  EXPECT_EQ(waiting.size(), fill_offline_page(page, literal).size() - START_PLACEHOLDER.size() + 9);
}

// An offline step with an empty address falls back to the application's address passed as the
// second argument, and the step's flag decides whether that page waits. Keep and reload carry an
// address as well, but it does not show in their actions.
TEST(OfflinePage, RecoveryStepsBecomeWhatTheWebViewDoes) {
  const std::string app = "https://app.zelk.example/app/";
  const std::string deep = app + "x";
  const std::string_view page = generated::offline_page_template();
  struct Case {
    RecoveryStep step;
    PageAction action;
  };
  const Case cases[] = {
      {{RecoveryStep::Kind::keep, deep, false}, {}},
      {{RecoveryStep::Kind::reload, deep, false}, {PageAction::Kind::reload, ""}},
      {{RecoveryStep::Kind::offline_page, deep, false},
       {PageAction::Kind::show_document, offline_page_for(page, deep, false)}},
      {{RecoveryStep::Kind::offline_page, "", false},
       {PageAction::Kind::show_document, offline_page_for(page, app, false)}},
      {{RecoveryStep::Kind::offline_page, "", true},
       {PageAction::Kind::show_document, offline_page_for(page, app, true)}},
  };
  for (const auto& c : cases) {
    const PageAction action = page_action(c.step, app);
    EXPECT_EQ(action.kind, c.action.kind);
    EXPECT_EQ(action.html, c.action.html);
  }
}

WindowEntry entry(std::string label, WindowUrl url) {
  WindowEntry e;
  e.label = std::move(label);
  e.url = std::move(url);
  e.options.title = "ZELK";
  return e;
}

// Tests in this fixture create their applications through app_with, so that TearDown can reach
// them.
class Bootstrap : public ::testing::Test {
 protected:
  // The hooks that a fake application records hold its handle: let them go, or it never goes.
  void TearDown() override {
    for (const auto& app : apps_) {
      // Clearing the options destroys the hooks and the application handles they hold, which
      // breaks the cycle from the application to its own hooks. The application can then be freed
      // when the fixture's list goes.
      app->last_webview_options = {};
    }
  }

  // An application made without this helper would not be in the list, so its cycle would stay in
  // place after the test. The file name is set because the setup step quotes it in its error
  // message.
  std::shared_ptr<FakeApplication> app_with(std::vector<WindowEntry> windows) {
    auto app = std::make_shared<FakeApplication>();
    app->app_context.config.file_name = "zelk.conf.json";
    app->app_context.config.windows = std::move(windows);
    apps_.push_back(app);
    return app;
  }

 private:
  std::vector<std::shared_ptr<FakeApplication>> apps_;
};

// The label is matched with its case, so "Main" does not count as the main entry. The lookup comes
// before any window is created, which leaves nothing to undo on this failure.
TEST_F(Bootstrap, NoMainEntryFailsBeforeCreatingAnything) {
  auto app = app_with({entry("Main", {WindowUrl::Kind::external, "https://x.example/"})});
  auto result = setup_main_window(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "main window missing from zelk.conf.json");
  EXPECT_TRUE(app->windows.empty());
}

// Of two entries with the same label, the first one wins: the page below is built from
// first.example and a single window exists.
TEST_F(Bootstrap, BuildsShowsAndFocusesTheFirstMainEntry) {
  auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://first.example/app/"}),
                       entry("main", {WindowUrl::Kind::external, "https://second.example/app/"})});
  auto main_webview = setup_main_window(app);
  ASSERT_TRUE(main_webview);
  ASSERT_EQ(app->windows.size(), 1u);
  const auto& window = *app->windows.at("main");
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // Subscribed before it is shown, shown before it is focused.
  const auto& calls = window.calls;
  // A name that was not recorded gives the position past the end, so a missing subscribe fails the
  // first comparison instead of passing unnoticed.
  auto position = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
  EXPECT_LT(position("subscribe"), position("show"));
  EXPECT_LT(position("show"), position("focus"));

  const WebViewOptions& options = app->last_webview_options;
  const std::string literal = "\"https://first.example/app/\"";
  EXPECT_EQ(options.page.html, fill_offline_page(generated::offline_page_template(), literal));
  EXPECT_EQ(options.page.html.size(), generated::offline_page_template().size() - 18 + literal.size());
  EXPECT_TRUE(options.page.clipboard_read);
  EXPECT_FALSE(options.page.developer_tools);
  EXPECT_TRUE(options.navigation.swipe_navigation);
  EXPECT_TRUE(options.page.focus_on_creation);
  EXPECT_TRUE(options.navigation.navigation_hook && options.navigation.new_window_hook &&
              options.events.message_handler);
  ASSERT_TRUE(options.navigation.in_window);
  // The predicate goes by the hosts built into the program and not by the configuration, which is
  // why the sign-in host passes while the configured first.example does not.
  EXPECT_TRUE(options.navigation.in_window("https://" + std::string(build_values::signin_host) + "/login"));
  EXPECT_TRUE(options.navigation.in_window("about:blank"));
  EXPECT_FALSE(options.navigation.in_window("https://first.example/app/"))
      << "the entry's URL is not in-window by itself";
  EXPECT_FALSE(options.navigation.in_window("file:///etc/passwd"));
  ASSERT_TRUE(options.recovery.load_failure_handler && options.recovery.page_end_handler &&
              options.events.page_load_handler);
  // The recovery handlers share one count, and a lost connection returns to the address that failed.
  const std::string deep = "https://" + std::string(build_values::app_host) + "/app/deep";
  const PageAction lost = options.recovery.load_failure_handler(deep, LoadError::connection_refused, false);
  EXPECT_EQ(lost.kind, PageAction::Kind::show_document);
  EXPECT_EQ(lost.html, offline_page_for(generated::offline_page_template(), deep, false));
  EXPECT_EQ(options.recovery.load_failure_handler(deep, LoadError::certificate, false).kind,
            PageAction::Kind::engine_default);
  // The calls build on each other. The refused connection above got an offline page for its own
  // address, this first crash gets a reload, and the crash after it gets an offline page that
  // waits.
  EXPECT_EQ(options.recovery.page_end_handler(deep, PageEnd::crashed).kind, PageAction::Kind::reload);
  // The page that ended was about:blank, which is no address to return to, so the offline page is
  // made for the configured entry's address.
  const PageAction third = options.recovery.page_end_handler("about:blank", PageEnd::crashed);
  EXPECT_EQ(third.html, offline_page_for(generated::offline_page_template(), "https://first.example/app/", true));

  // The setup step's object holds the web view until the window is destroyed, and the new-window
  // hook loads in-window addresses into it.
  const std::string in_window = "https://" + std::string(build_values::app_host) + "/app/x";
  (*main_webview)->deliver_probe_result(true);
  // While the window exists, a probe result reaches the page as one script. The same call after
  // the window is destroyed must leave this number at 1.
  EXPECT_EQ(app->webview_record->scripts.size(), 1u);
  options.navigation.new_window_hook(in_window);
  // The hook does not navigate by itself but queues a task, so the navigation is recorded only
  // after the pending work has run.
  EXPECT_EQ(app->run_pending(), 1u);
  EXPECT_EQ(app->webview_record->navigations, std::vector<std::string>{in_window});
  // The test still holds the setup step's object here, so the web view has to be released by the
  // destroyed event and not by the last owner going away.
  app->windows.at("main")->emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
  EXPECT_TRUE(app->webview_record->destroyed);
  (*main_webview)->deliver_probe_result(true);
  EXPECT_EQ(app->webview_record->scripts.size(), 1u);
  options.navigation.new_window_hook(in_window);
  // The hook still queues its task after the window is gone. The task runs, finds no web view and
  // adds no navigation.
  EXPECT_EQ(app->run_pending(), 1u);
  EXPECT_EQ(app->webview_record->navigations.size(), 1u);

  // The hooks hold the web view only weakly: once its owner lets go, a late task does nothing.
  auto second = app_with({entry("main", {WindowUrl::Kind::external, "https://first.example/app/"})});
  auto dropped = setup_main_window(second);
  ASSERT_TRUE(dropped);
  NewWindowHook late = second->last_webview_options.navigation.new_window_hook;
  // The arrow goes through the result to the owning pointer, so this drops the owner and does not
  // call the object. That the web view is destroyed at once shows that neither the application nor
  // the hooks keep it alive.
  dropped->reset();
  EXPECT_TRUE(second->webview_record->destroyed);
  late(in_window);
  EXPECT_EQ(second->run_pending(), 1u);
  EXPECT_TRUE(second->webview_record->navigations.empty());
}

// Each platform's web view is given what it honours of the main window's options and nothing
// else, so that the shell never refuses the setup step's web view.
TEST_F(Bootstrap, GivesTheWebViewWhatItsBackendHonoursOfTheMainWindowsOptions) {
  using enum WebViewOption;
  struct Case {
    const char* name;
    std::vector<WebViewOption> honoured;
  };
  const Case cases[] = {
      {"every option", testing::full_webview_support().options},
      {"the document, the navigation hooks and the title",
       {html, navigation_hook, new_window_hook, message_handler, title_handler}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://first.example/app/"})});
    // The support list must be narrowed before the setup step runs, because that step reads it
    // when it chooses the web view's options.
    app->support.options = c.honoured;
    auto main_webview = setup_main_window(app);
    ASSERT_TRUE(main_webview) << main_webview.error().message;
    std::vector<WebViewOption> expected = c.honoured;
    // The defaults of the settings are what the main window asks for.
    std::erase_if(expected, [](WebViewOption option) {
      // These five do not appear in the list of given options even where the backend honours them,
      // because the main window asks for their default values.
      return option == clipboard_read || option == developer_tools || option == swipe_navigation ||
             option == focus_on_creation || option == zoom_level;
    });
    // Vectors compare in order, so the honoured lists in the table must name their options in the
    // order that options_given reports them.
    EXPECT_EQ(options_given(app->last_webview_options), expected);
  }
}

// A retry runs a script in the offline page already on show, so the page keeps its state. An
// offline step replaces the document with a page for the step's address that does not wait, and a
// default step leaves the engine alone.
TEST(OfflinePage, CheckStepsBecomeWhatTheWebViewDoes) {
  const std::string deep = "https://app.zelk.example/app/x";
  const PageAction retry = check_action({CheckStep::Kind::retry, {}});
  EXPECT_EQ(retry.kind, PageAction::Kind::run_script);
  EXPECT_EQ(retry.script, OFFLINE_RETRY_SCRIPT);
  const PageAction back = check_action({CheckStep::Kind::offline_page, deep});
  EXPECT_EQ(back.kind, PageAction::Kind::show_document);
  EXPECT_EQ(back.html, offline_page_for(generated::offline_page_template(), deep, false));
  EXPECT_EQ(check_action({}).kind, PageAction::Kind::engine_default);
}

// The web view's handlers tell the check-now rule what the window shows; a system event gets
// the rule's answer. One check per window here: the rule's clock is the real one.
TEST_F(Bootstrap, AWayBackThatBecameADownloadGoesToTheApplicationUncounted) {
  const std::string app_page = "https://" + std::string(build_values::app_host) + "/app/";
  const std::string deep = app_page + "deep";
  auto app = app_with({entry("main", {WindowUrl::Kind::external, app_page})});
  ASSERT_TRUE(setup_main_window(app));
  const WebViewOptions& o = app->last_webview_options;
  const std::string offline_app = offline_page_for(generated::offline_page_template(), app_page, false);
  // A download counts as a failed load of the address, yet going back to that address would only
  // start the download again. From an offline page the answer is therefore the application's
  // address and not this one.
  const auto download = [&] { return o.recovery.load_failure_handler(deep, LoadError::became_download, false); };
  // The first document is the offline page, whose first address may be a download too.
  EXPECT_EQ(download().html, offline_app);
  // The page load tells the handlers that the offline page is no longer on show. The same download
  // now leaves the document alone, because the application's page is still there.
  o.events.page_load_handler(app_page);
  EXPECT_EQ(download().kind, PageAction::Kind::engine_default) << "the app's page stays";
  const std::string lost = offline_page_for(generated::offline_page_template(), deep, false);
  EXPECT_EQ(o.recovery.load_failure_handler(deep, LoadError::connection_refused, false).html, lost);
  // A counted failure would in time bring up a page that waits. Three downloads in a row keep
  // giving the page that does not, and the refused connection after them still returns to its own
  // address.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(download().html, offline_app) << "never waits: " << i;
  }
  EXPECT_EQ(o.recovery.load_failure_handler(deep, LoadError::connection_refused, false).html, lost)
      << "downloads are not counted";
  // The offline page a wake shows for a failure the engine showed goes back to its address too.
  o.events.page_load_handler(app_page);
  EXPECT_EQ(o.recovery.load_failure_handler(deep, LoadError::certificate, false).kind,
            PageAction::Kind::engine_default);
  // After a certificate failure the engine shows its own page, so no offline page is there to
  // retry. The wake supplies one for the address that failed, and a download from it is then
  // answered as before.
  EXPECT_EQ(o.recovery.system_event_handler(SystemEvent::resumed).html, lost);
  EXPECT_EQ(download().html, offline_app);
}

// Each case brings a new window into some state through its handlers, then sends one system event.
// With an offline page on show the answer is the retry script, with the application on show it is
// nothing, and with the engine's own failure page a wake brings up an offline page.
TEST_F(Bootstrap, SystemEventsFollowWhatTheWindowShows) {
  const std::string app_page = "https://" + std::string(build_values::app_host) + "/app/";
  const std::string deep = app_page + "deep";
  const struct {
    const char* name;
    std::function<void(const WebViewOptions&)> before;
    SystemEvent event;
    PageAction::Kind kind;
    // Holds the script when the expected kind is run_script and the document otherwise. For
    // engine_default it is empty, so the action must carry no document.
    std::string html_or_script;
  } cases[] = {
      {"the first document", [](const WebViewOptions&) {}, SystemEvent::network_available, PageAction::Kind::run_script,
       std::string(OFFLINE_RETRY_SCRIPT)},
      {"the application", [&](const WebViewOptions& o) { o.events.page_load_handler(app_page); }, SystemEvent::resumed,
       PageAction::Kind::engine_default, ""},
      {"a lost connection's offline page",
       [&](const WebViewOptions& o) {
         // The window starts on the offline page, so without this load the expected retry could
         // come from the starting document and not from the lost connection.
         o.events.page_load_handler(app_page);
         (void)o.recovery.load_failure_handler(deep, LoadError::connection_refused, false);
       },
       SystemEvent::resumed, PageAction::Kind::run_script, std::string(OFFLINE_RETRY_SCRIPT)},
      {"a page process ended twice: the app's offline page",
       [&](const WebViewOptions& o) {
         o.events.page_load_handler(app_page);
         (void)o.recovery.page_end_handler("about:blank", PageEnd::crashed);
       },
       SystemEvent::network_available, PageAction::Kind::run_script, std::string(OFFLINE_RETRY_SCRIPT)},
      {"a failure the engine shows, after a wake",
       [&](const WebViewOptions& o) {
         o.events.page_load_handler(app_page);
         // A wake while the application is on show must not use up the check: the wake at the end
         // of this case still has to bring up the offline page. The network event in between
         // leaves the engine's failure page as it is.
         EXPECT_EQ(o.recovery.system_event_handler(SystemEvent::resumed).kind, PageAction::Kind::engine_default);
         (void)o.recovery.load_failure_handler(deep, LoadError::certificate, false);
         EXPECT_EQ(o.recovery.system_event_handler(SystemEvent::network_available).kind,
                   PageAction::Kind::engine_default);
       },
       SystemEvent::resumed, PageAction::Kind::show_document,
       offline_page_for(generated::offline_page_template(), deep, false)},
      {"a download from the application's page is no failure to go back to",
       [&](const WebViewOptions& o) {
         o.events.page_load_handler(app_page);
         // The load failed by becoming a download, but the application's page stays, so no failed
         // address may be remembered. If it were, the wake below would replace a working page.
         EXPECT_EQ(o.recovery.load_failure_handler(deep + ".csv", LoadError::became_download, false).kind,
                   PageAction::Kind::engine_default);
       },
       SystemEvent::resumed, PageAction::Kind::engine_default, ""},
      {"the offline page's way back became a download: the application's offline page",
       [&](const WebViewOptions& o) {
         o.events.page_load_handler(app_page);
         (void)o.recovery.load_failure_handler(deep, LoadError::connection_refused, false);
         // The second failure comes from the offline page itself, so the window moves on to the
         // application's offline page. That is still an offline page, and the network event
         // therefore runs the retry script.
         EXPECT_EQ(o.recovery.load_failure_handler(deep, LoadError::became_download, false).html,
                   offline_page_for(generated::offline_page_template(), app_page, false));
       },
       SystemEvent::network_available, PageAction::Kind::run_script, std::string(OFFLINE_RETRY_SCRIPT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case keeps the state and the check's timing of one window from
    // leaking into the next.
    auto app = app_with({entry("main", {WindowUrl::Kind::external, app_page})});
    ASSERT_TRUE(setup_main_window(app));
    const WebViewOptions& options = app->last_webview_options;
    ASSERT_TRUE(options.recovery.system_event_handler);
    c.before(options);
    const PageAction action = options.recovery.system_event_handler(c.event);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(c.kind == PageAction::Kind::run_script ? action.script : action.html, c.html_or_script);
  }
}

// The optional second argument replaces the entry's address in the first page. The quotes in the
// link show that it is escaped on this path as well.
TEST_F(Bootstrap, TheOfflinePageGoesToTheFirstAddressWhenThereIsOne) {
  const std::string app_url = "https://" + std::string(build_values::app_host) + "/app/";
  const std::string link = "https://" + std::string(build_values::app_host) + "/channels/x?y=\"1\"#z";
  auto app = app_with({entry("main", {WindowUrl::Kind::external, app_url})});
  ASSERT_TRUE(setup_main_window(app, link));
  EXPECT_EQ(app->last_webview_options.page.html, offline_page_for(generated::offline_page_template(), link, false));

  // The first address serves that one page only: the application's own address is still read from
  // the configuration.
  EXPECT_EQ(application_url(app->app_context.config), app_url);
  EXPECT_EQ(application_url(AppConfig{}), build_values::app_url) << "without a main entry, the build's";
}

// The profile folder is the local data folder with webview appended, so it follows whatever folder
// the application reports.
TEST_F(Bootstrap, ProfileLivesUnderTheLocalDataFolder) {
  auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://first.example/app/"})});
  app->local_data_dir = std::filesystem::path("/home/u/.local/share/example.zelk.desktop");
  ASSERT_TRUE(setup_main_window(app));
  EXPECT_EQ(app->last_profile_dir, std::filesystem::path("/home/u/.local/share/example.zelk.desktop/webview"));
}

// Only an external entry supplies an address. The path of an application entry is ignored, and the
// page falls back to the address built into the program.
TEST_F(Bootstrap, AnAddressThatIsNotExternalGivesTheBuildsApplicationUrl) {
  auto app = app_with({entry("main", {WindowUrl::Kind::app, "index.html"})});
  ASSERT_TRUE(setup_main_window(app));
  // The quotes are put on by hand here, which matches the page only while the built-in address
  // holds no character that needs escaping.
  const std::string literal = "\"" + std::string(build_values::app_url) + "\"";
  EXPECT_NE(app->last_webview_options.page.html.find("= " + literal), std::string::npos);
}

// The failures follow the order of the setup step: the window, the data folder, the web view, then
// showing and focusing. Whatever an earlier step made is not rolled back.
TEST_F(Bootstrap, FailuresOfTheShellAreReturned) {
  {
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://x.example/"})});
    app->fail_window_creation = true;
    auto result = setup_main_window(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "window creation failed");
  }
  {
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://x.example/"})});
    app->local_data_dir = fail("no data folder");
    auto result = setup_main_window(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no data folder");
    EXPECT_EQ(app->windows.size(), 1u) << "the window of the earlier step stays";
    // The data folder is needed before the window is shown, so this failure leaves a window that
    // exists but stays hidden.
    EXPECT_FALSE(app->windows.at("main")->visible);
  }
  {
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://x.example/"})});
    app->fail_webview_creation = true;
    EXPECT_FALSE(setup_main_window(app));
  }
  // Unlike a failed subscription, a failure to show or to focus ends the setup step, and its
  // message reaches the caller unchanged.
  for (const char* failing : {"show", "focus"}) {
    SCOPED_TRACE(failing);
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://x.example/"})});
    app->failing_window_operations = {failing};
    auto result = setup_main_window(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, std::string(failing) + " failed");
  }
  {
    // A failed subscription is ignored.
    auto app = app_with({entry("main", {WindowUrl::Kind::external, "https://x.example/"})});
    app->failing_window_operations = {"subscribe"};
    EXPECT_TRUE(setup_main_window(app));
  }
}

}  // namespace
}  // namespace zelk
