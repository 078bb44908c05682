/*
 * Checks an object that owns the main web view together with its profile. Storing moves both in,
 * scripts and navigations are passed on while a web view is held, and a release or the end of the
 * owner destroys them. Fakes write to records shared with the test, which therefore stay readable
 * after the view has gone. The gate for page messages is checked on its own: it wraps a handler
 * and drops messages whose source does not parse as an address.
 */
#include <gtest/gtest.h>

#include "fakes/fake_application.h"
#include "window/main_webview.h"
#include "window/page_message.h"

namespace zelk {
namespace {

using testing::FakeWebView;
using testing::FakeWebViewProfile;

TEST(MainWebView, ResultScriptIsExact) {
  EXPECT_EQ(probe_result_script(true), "window.__zelkProbeResult && window.__zelkProbeResult(true)");
  EXPECT_EQ(probe_result_script(false), "window.__zelkProbeResult && window.__zelkProbeResult(false)");
}

TEST(MainWebView, ActsOnlyWhileItHoldsAWebView) {
  auto record = std::make_shared<FakeWebView::Record>();
  MainWebView main;
  main.deliver_probe_result(true);  // empty: nothing, no crash
  // Sent before anything is stored, so it must be lost: the list of navigations compared below
  // does not contain it.
  main.navigate("https://app.zelk.example/app/");

  main.store(std::make_unique<FakeWebView>(record), std::make_unique<FakeWebViewProfile>("/p"));
  main.deliver_probe_result(true);
  main.deliver_probe_result(false);
  main.navigate("https://app.zelk.example/app/x");
  main.navigate("not a url");  // dropped: the view stays where it is
  EXPECT_EQ(record->scripts, (std::vector<std::string>{probe_result_script(true), probe_result_script(false)}));
  EXPECT_EQ(record->navigations, (std::vector<std::string>{"https://app.zelk.example/app/x"}));

  main.release();
  EXPECT_TRUE(record->destroyed);
  main.deliver_probe_result(true);
  main.navigate("https://app.zelk.example/app/y");
  // Still the counts from before the release, so neither late call reached the destroyed view or
  // its record.
  EXPECT_EQ(record->scripts.size(), 2u);
  EXPECT_EQ(record->navigations.size(), 1u);
  main.release();  // twice is harmless

  // Its owner going releases what it holds.
  auto again = std::make_shared<FakeWebView::Record>();
  {
    // There is no release call in this scope; leaving it has to destroy the web view.
    MainWebView owner;
    // A null profile is accepted, so storing and letting go must cope with a web view alone.
    owner.store(std::make_unique<FakeWebView>(again), nullptr);
  }
  EXPECT_TRUE(again->destroyed);
}

// The profile must outlive the web view: the web view goes first.
TEST(MainWebView, ReleaseDropsTheWebViewBeforeTheProfile) {
  struct Order {
    std::vector<std::string> released;
  };
  // The test, the view and the profile share this list, so both destructors can write to it and it
  // can be read when they are gone.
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
  MainWebView main;
  main.store(std::move(view), std::move(profile));
  // Releasing by hand makes both destructors run before the comparison; the owner itself lives to
  // the end of the test.
  main.release();
  EXPECT_EQ(order->released, (std::vector<std::string>{"webview", "profile"}));
}

TEST(PageMessage, OnlyParsableSourcesReachTheHandler) {
  std::vector<std::pair<std::string, std::string>> received;
  MessageHandler handler = [&](const std::string& source, const std::string& text) {
    received.emplace_back(source, text);
  };
  MessageHandler gated = gate_page_messages(handler);
  // A source need not be a web address: about:blank parses, so its message passes, while empty
  // text and plain words do not.
  gated("about:blank", "zelk:probe");
  gated("https://app.zelk.example/app/", "hello");
  gated("", "dropped");
  gated("not a url", "dropped");
  // The wrapper must come back empty too, so that a caller testing for a handler does not find one
  // that leads nowhere.
  EXPECT_FALSE(gate_page_messages(nullptr)) << "no handler stays no handler";
  EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{{"about:blank", "zelk:probe"},
                                                                        {"https://app.zelk.example/app/", "hello"}}));
}

}  // namespace
}  // namespace zelk
