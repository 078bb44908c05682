/*
 * Checks the free functions that reach the main web view through one shared slot. A store call
 * moves a web view and its profile into the slot, the script and navigation calls act on what it
 * holds, and a release empties it again. Because that slot outlives a single test, a test that
 * fills it also releases it. Page messages are checked separately, with a handler that records
 * what gets through.
 */
#include <gtest/gtest.h>

#include "fakes/fake_application.h"
#include "window/bridge.h"
#include "window/page_message.h"

namespace zelk {
namespace {

using testing::FakeWebView;
using testing::FakeWebViewProfile;

TEST(Bridge, ResultScriptIsExact) {
  // The name before && is a guard: on a page that has not defined the function the expression is
  // just undefined, where a bare call would throw.
  EXPECT_EQ(probe_result_script(true), "window.__zelkProbeResult && window.__zelkProbeResult(true)");
  EXPECT_EQ(probe_result_script(false), "window.__zelkProbeResult && window.__zelkProbeResult(false)");
}

TEST(Bridge, SlotsActOnlyWhileFilled) {
  // The test shares ownership of the record, so it can still read it after the web view is
  // destroyed.
  auto record = std::make_shared<FakeWebView::Record>();
  deliver_probe_result(true);  // empty slot: nothing, no crash
  navigate_main_webview("https://app.zelk.example/app/");

  store_main_webview(std::make_unique<FakeWebView>(record), std::make_unique<FakeWebViewProfile>("/p"));
  deliver_probe_result(true);
  deliver_probe_result(false);
  navigate_main_webview("https://app.zelk.example/app/x");
  navigate_main_webview("not a url");  // dropped: the view stays where it is
  // Whole lists are compared, so this also shows that the calls made on the empty slot were not
  // kept and replayed once it was filled.
  EXPECT_EQ(record->scripts, (std::vector<std::string>{probe_result_script(true), probe_result_script(false)}));
  EXPECT_EQ(record->navigations, (std::vector<std::string>{"https://app.zelk.example/app/x"}));

  release_main_webview();
  EXPECT_TRUE(record->destroyed);
  deliver_probe_result(true);
  navigate_main_webview("https://app.zelk.example/app/y");
  EXPECT_EQ(record->scripts.size(), 2u);
  EXPECT_EQ(record->navigations.size(), 1u);
  release_main_webview();  // twice is harmless
}

// The profile must outlive the web view: the web view goes first.
TEST(Bridge, ReleaseDropsTheWebViewBeforeTheProfile) {
  struct Order {
    std::vector<std::string> released;
  };
  auto order = std::make_shared<Order>();
  struct View : WebView {
    std::shared_ptr<Order> order;
    ~View() override { order->released.push_back("webview"); }
    Result<> run_script(const std::string&) override { return {}; }
    Result<> navigate(const std::string&) override { return {}; }
  };
  struct Profile : WebViewProfile {
    std::shared_ptr<Order> order;
    std::filesystem::path dir;
    ~Profile() override { order->released.push_back("profile"); }
    const std::filesystem::path& data_directory() const override { return dir; }
  };
  auto view = std::make_unique<View>();
  view->order = order;
  auto profile = std::make_unique<Profile>();
  profile->order = order;
  // Ownership moves into the slot here, so both destructors run inside the release and the order
  // is complete before it is compared.
  store_main_webview(std::move(view), std::move(profile));
  release_main_webview();
  EXPECT_EQ(order->released, (std::vector<std::string>{"webview", "profile"}));
}

TEST(PageMessage, OnlyParsableSourcesReachTheHandler) {
  std::vector<std::pair<std::string, std::string>> received;
  MessageHandler handler = [&](const std::string& source, const std::string& text) {
    received.emplace_back(source, text);
  };
  deliver_page_message(handler, "about:blank", "zelk:probe");
  deliver_page_message(handler, "https://app.zelk.example/app/", "hello");
  deliver_page_message(handler, "", "dropped");
  deliver_page_message(handler, "not a url", "dropped");
  // Calling an empty std::function throws, so the missing handler has to be noticed before the
  // call.
  deliver_page_message(nullptr, "about:blank", "no handler");
  EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{{"about:blank", "zelk:probe"},
                                                                        {"https://app.zelk.example/app/", "hello"}}));
}

}  // namespace
}  // namespace zelk
