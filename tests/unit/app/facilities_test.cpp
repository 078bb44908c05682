/*
 * Checks the list of facilities made at startup and what a running copy does when a second start
 * hands over its arguments. RunningCopy joins the real handler and link holder to a fake
 * application, whose record keeps the addresses the web view was sent to. A test calls the
 * handler, then reads that record and the window's state. The handler and attach share the link
 * holder, so the order of the two decides whether a link opens at once or waits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/facilities.h"
#include "config/build_values.h"
#include "fakes/fake_application.h"
#include "instance/instance.h"
#include "shell/opener.h"
#include "state/window_state.h"

namespace zelk {
namespace {

using testing::FakeApplication;
using testing::FakeWebView;
using testing::FakeWebViewProfile;

TEST(StartupSequence, RegistersTheFacilitiesInTheirFixedOrderWithTheirSettings) {
  const auto registered = startup_facilities({"/usr/bin/zelk-desktop"}, std::make_shared<MainWindowLinks>());
  ASSERT_EQ(registered.size(), 3u);
  // The cast gives null for another type, so each position in the list is tied to one facility and
  // a swap of two fails.
  EXPECT_NE(dynamic_cast<SingleInstanceFacility*>(registered[0].get()), nullptr);
  auto* state = dynamic_cast<WindowStateFacility*>(registered[1].get());
  ASSERT_NE(state, nullptr);
  EXPECT_NE(dynamic_cast<ExternalOpenerFacility*>(registered[2].get()), nullptr);

  const WindowStateSettings& settings = state->settings();
  // The mask is compared as a plain number, so renumbering the flags fails here even if the same
  // names are still combined.
  EXPECT_EQ(static_cast<std::uint32_t>(settings.mask), 55u);
  EXPECT_EQ(settings.skip_list, std::vector<std::string>{"main"});
  EXPECT_TRUE(settings.deny_list.empty());
  EXPECT_EQ(settings.file_name, ".window-state.json");
}

// The running copy with its main window, and the web view that the setup step would make.
struct RunningCopy {
  std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
  std::shared_ptr<MainWindowLinks> links = std::make_shared<MainWindowLinks>();
  std::shared_ptr<MainWebView> main_webview = std::make_shared<MainWebView>();
  // Members are initialised in the order they are declared, so links has to stay above the handler
  // that is made from it.
  SecondInstanceHandler handler = second_instance_handler(links);

  explicit RunningCopy(const std::string& app_url) {
    WindowEntry entry;
    entry.label = "main";
    entry.url = {WindowUrl::Kind::external, app_url};
    app->app_context.config.windows = {entry};
    EXPECT_TRUE(app->create_window(entry));
    // The fake view writes to the application's record, which is how navigations() sees what it
    // was told to load. The links are not attached here; each test chooses when.
    main_webview->store(std::make_unique<FakeWebView>(app->webview_record),
                        std::make_unique<FakeWebViewProfile>("/fake/data/webview"));
  }
  const std::vector<std::string>& navigations() const { return app->webview_record->navigations; }
  testing::FakeWindow& window() const { return *app->windows.at("main"); }
};

TEST(SecondInstance, AHandedOverLinkOpensInTheMainWindowWhichComesForward) {
  const std::string origin = "http://" + std::string(build_values::app_host) + ":47110";
  RunningCopy copy(origin + "/app/");
  copy.links->attach(copy.main_webview);
  const std::string scheme(build_values::url_scheme);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> opened;
  };
  // The rows run in order on one copy, and the second depends on the first having opened the same
  // address. In the first, channels, the link's host part, becomes the first path segment and the
  // application's own /app/ is dropped. An option before a link is passed over, and argument 0 is
  // never taken as a link.
  const Case cases[] = {
      {{"zelk-desktop", scheme + "://channels/a?x=1#m"}, {origin + "/channels/a?x=1#m"}},
      {{"zelk-desktop", scheme + "://channels/a?x=1#m"}, {}},  // shown already: no reload
      {{"zelk-desktop", origin + "/inbox"}, {origin + "/inbox"}},
      {{"zelk-desktop"}, {}},
      {{"zelk-desktop", scheme + ":\\evil.example", "https://evil.example/", "--flag", ""}, {}},
      {{"zelk-desktop", scheme + "://../..//evil.example/x"}, {}},
      {{"zelk-desktop", "--flag", scheme + "://after/an-option"}, {origin + "/after/an-option"}},
      {{scheme + "://argument-0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // This has to be a copy: navigations() returns a reference to the live list, whose old length
    // is needed to find what the handler added.
    const std::vector<std::string> before = copy.navigations();
    // The window is put back before each row, so rows that open nothing also prove that it is
    // restored and focused.
    copy.window().minimized = true;
    copy.window().focused = false;
    copy.handler(copy.app, c.args, "/home/u", "");
    EXPECT_EQ(std::vector<std::string>(copy.navigations().begin() + static_cast<long>(before.size()),
                                       copy.navigations().end()),
              c.opened);
    EXPECT_FALSE(copy.window().minimized);
    EXPECT_TRUE(copy.window().visible);
    EXPECT_TRUE(copy.window().focused);
  }
  copy.handler(copy.app, {"zelk-desktop", scheme + "://with/a-token"}, "/home/u", "token-1");
  EXPECT_EQ(copy.navigations().back(), origin + "/with/a-token");
  // The earlier calls passed an empty token, and the list holds only this one, so an empty token
  // is not handed to the window.
  EXPECT_EQ(copy.window().activation_tokens, std::vector<std::string>{"token-1"});
}

TEST(SecondInstance, ALinkThatComesBeforeTheWebViewWaitsForItAndTheLatestWins) {
  const std::string origin = "https://" + std::string(build_values::app_host);
  const std::string scheme(build_values::url_scheme);
  RunningCopy copy(origin + "/app/");
  copy.handler(copy.app, {"zelk-desktop", scheme + "://first"}, "/", "");
  copy.handler(copy.app, {"zelk-desktop", scheme + "://second"}, "/", "");
  EXPECT_TRUE(copy.navigations().empty());
  EXPECT_TRUE(copy.window().focused) << "the window comes forward at once";
  copy.links->attach(copy.main_webview);
  // Only one navigation is recorded: the second link replaced the first while both waited, and
  // attaching opened what was left.
  EXPECT_EQ(copy.navigations(), std::vector<std::string>{origin + "/second"});

  // Once the web view has gone with its window, a link opens nothing and waits for nothing.
  copy.main_webview->release();
  copy.handler(copy.app, {"zelk-desktop", scheme + "://late"}, "/", "");
  // The record belongs to the application and not to the released view, so it can still be read
  // here and must be unchanged.
  EXPECT_EQ(copy.navigations(), std::vector<std::string>{origin + "/second"});
}

}  // namespace
}  // namespace zelk
