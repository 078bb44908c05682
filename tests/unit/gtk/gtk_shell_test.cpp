/*
 * Runs the GTK shell and web view for real where a display exists, and skips those tests where
 * there is none. A shell is given its facilities, then built from a context, then run with a
 * callback that opens windows on the UI thread; the loop ends when the last window is destroyed.
 * The facility tests share a log with recording facilities and compare the whole order of events,
 * including release. The folder test needs no display, as it only works out paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "contracts/webview_commands.h"
#include "fakes/recording_facility.h"
#include "fakes/temp_dir.h"
#include "platform/gtk/gtk_backend.h"
#include "shell/facility.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using testing::RecordingFacility;

// The smallest context the shell tests need: one hidden window labelled "main", whose size and
// visibility the first test reads back.
ApplicationContext context_with_main_window() {
  ApplicationContext context;
  context.config.identifier = "example.zelk.desktop.test";
  context.config.product_name = "ZELK";
  WindowEntry entry;
  entry.label = "main";
  entry.options.title = "ZELK";
  entry.options.width = 1440;
  entry.options.height = 900;
  entry.options.min_width = 900;
  entry.options.min_height = 600;
  entry.options.center = true;
  entry.options.visible = false;
  context.config.windows.push_back(entry);
  return context;
}

void destroy_all_toplevels() {
  // GTK hands over a list of its own for the caller to free, so destroying windows does not change
  // the list being walked. The windows in it are not the caller's to release.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    gtk_widget_destroy(GTK_WIDGET(item->data));
  }
  g_list_free(toplevels);
}

// The whole life of one shell: windows from the entry, dispatch on and off the UI thread, the
// loop ending with the last window, and dispatch refused afterwards.
TEST(GtkShell, WindowsDispatchAndExit) {
  if (!gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "no display";
  }
  auto shell = create_shell();
  auto built = shell->build(context_with_main_window());
  ASSERT_TRUE(built) << built.error().message;
  // This copy of the handle is kept past the run, to try dispatch once the loop has ended.
  AppHandle app = *built;

  // Only tasks on the UI thread write to this, and it is read after the loop has ended and the
  // worker has been joined, so it needs no lock.
  std::vector<int> order;
  bool ran_at_once = false;
  std::atomic<bool> worker_done{false};
  std::thread worker;
  // An ASSERT inside the callback leaves only the callback, so this flag shows that the checks
  // were reached and ran to their end.
  bool window_checks_ran = false;

  const int code = shell->run([&](const AppHandle& running) {
    const WindowEntry& entry = running->context().config.windows[0];
    auto window = running->create_window(entry);
    ASSERT_TRUE(window);
    EXPECT_EQ(running->get_window("main"), *window);
    EXPECT_EQ(running->get_window("other"), nullptr);
    EXPECT_FALSE(running->create_window(entry)) << "labels are unique";
    EXPECT_EQ((*window)->is_visible(), Result<bool>(false)) << "created hidden";
    auto size = (*window)->inner_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (PhysicalSize{1440, 900}));
    EXPECT_EQ((*window)->is_decorated(), Result<bool>(true));
    window_checks_ran = true;

    // On the UI thread a task runs before dispatch returns.
    ASSERT_TRUE(running->dispatch([&] { ran_at_once = true; }));
    EXPECT_TRUE(ran_at_once);

    // From a worker, tasks queue to the loop and run there in order; the last ends the loop.
    worker = std::thread([&, running] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(running->dispatch([&order, i] { order.push_back(i); }));
      }
      // Being queued last, this runs after the hundred tasks before it; ending the loop earlier
      // would leave some of them without a run.
      ASSERT_TRUE(running->dispatch([] { destroy_all_toplevels(); }));
      worker_done = true;
    });
  });
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(window_checks_ran);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }

  // After the loop has ended a task is refused and never runs, on any thread.
  bool late_ran = false;
  std::thread late([&] {
    auto refused = app->dispatch([&] { late_ran = true; });
    EXPECT_FALSE(refused);
  });
  late.join();
  EXPECT_FALSE(app->dispatch([&] { late_ran = true; }));
  // Everything still pending in the main context is run first, so a task that had been queued in
  // spite of the refusal would show up in the check below.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(late_ran);
}

TEST(GtkShell, FacilitiesInitializeInOrderSeeWindowsAndTheExitThenGoInReverse) {
  if (!gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "no display";
  }
  // The log is shared with the facilities, which write to it even while they are being released.
  auto log = std::make_shared<std::vector<std::string>>();
  {
    // The shell lives in an inner block, so that its release is in the log before the comparison.
    // Both facilities hear of the start, the window and the exit in the order of registration;
    // only the release is reversed.
    auto shell = create_shell();
    shell->register_facility(std::make_unique<RecordingFacility>("one", log));
    shell->register_facility(std::make_unique<RecordingFacility>("two", log));
    auto built = shell->build(context_with_main_window());
    ASSERT_TRUE(built);
    EXPECT_EQ(shell->run([](const AppHandle& app) {
      ASSERT_TRUE(app->create_window(app->context().config.windows[0]));
      destroy_all_toplevels();
    }),
              0);
  }
  EXPECT_EQ(*log, (std::vector<std::string>{"one:initialize", "two:initialize", "one:window main", "two:window main",
                                            "one:exit", "two:exit", "two:released", "one:released"}));
}

TEST(GtkShell, TheFirstFailingFacilityStopsTheBuild) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto shell = create_shell();
  shell->register_facility(std::make_unique<RecordingFacility>("one", log, fail("one failed")));
  shell->register_facility(std::make_unique<RecordingFacility>("two", log));
  auto built = shell->build(context_with_main_window());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "one failed");
  // "two" is never initialized after the failure. No release is logged either, since the shell is
  // still alive at this point and holds both facilities.
  EXPECT_EQ(*log, std::vector<std::string>{"one:initialize"});
}

// The process itself ends in run_shell, with status 0 (the e2e instance suite sees it).
TEST(GtkShell, AFacilityThatEndsTheProcessStopsTheBuildBeforeTheNextAndReleasesEverything) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto shell = create_shell();
  shell->register_facility(std::make_unique<RecordingFacility>("one", log, FacilityStart::end_process));
  shell->register_facility(std::make_unique<RecordingFacility>("two", log));
  auto built = shell->build(context_with_main_window());
  ASSERT_TRUE(built) << built.error().message;
  // The build succeeds but the handle is null, so a caller has to check the handle as well as the
  // result before using it.
  EXPECT_EQ(*built, nullptr) << "no application for a copy whose work is done";
  // Here the build itself releases the facilities while the shell still exists, in reverse order,
  // and that includes "two", which was never initialized.
  EXPECT_EQ(*log, (std::vector<std::string>{"one:initialize", "two:released", "one:released"}));
}

// Cookies and storage stay in the profile folder under the data folder; the cache goes under the
// cache folder, and the old cache inside the profile is named so that it can be removed.
TEST(WebViewFolders, CookiesAndStorageInTheDataFolderTheCacheInTheCacheFolder) {
  struct Case {
    const char* name;
    std::filesystem::path profile;
    std::filesystem::path cache_home;
    gtk::WebViewFolders expected;
  };
  // Three of the folders are the profile path with "data", "cookies.sqlite" or "cache" added. The
  // new cache is built from the cache home, the identifier and "webview", as in
  // "/var/cache/u/example.zelk.desktop/webview". The paths are passed in as arguments, so the test
  // sets no environment variables.
  const std::vector<Case> cases = {
      {"default folders",
       "/home/u/.local/share/example.zelk.desktop/webview",
       "/home/u/.cache",
       {"/home/u/.local/share/example.zelk.desktop/webview/data",
        "/home/u/.local/share/example.zelk.desktop/webview/cookies.sqlite",
        "/home/u/.cache/example.zelk.desktop/webview", "/home/u/.local/share/example.zelk.desktop/webview/cache"}},
      {"folders set by XDG_DATA_HOME and XDG_CACHE_HOME",
       "/srv/data/u/example.zelk.desktop/webview",
       "/var/cache/u",
       {"/srv/data/u/example.zelk.desktop/webview/data", "/srv/data/u/example.zelk.desktop/webview/cookies.sqlite",
        "/var/cache/u/example.zelk.desktop/webview", "/srv/data/u/example.zelk.desktop/webview/cache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folders = gtk::webview_folders(c.profile, c.cache_home, "example.zelk.desktop");
    EXPECT_EQ(folders.data, c.expected.data);
    EXPECT_EQ(folders.cookies, c.expected.cookies);
    EXPECT_EQ(folders.cache, c.expected.cache);
    EXPECT_EQ(folders.old_cache, c.expected.old_cache);
  }
}

// The web view carries out the commands the backend declares, and only those.
TEST(GtkWebView, OffersTheCommandsItsBackendDeclares) {
  if (!gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "no display";
  }
  testing::TempDir directory("zelk-commands");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto profile = gtk::create_profile(
      gtk::webview_folders(directory.path() / "webview", directory.path() / "cache", "example.zelk.desktop.test"),
      directory.path() / "webview");
  ASSERT_TRUE(profile) << profile.error().message;
  WebViewOptions options;
  // The page is given as a string, so the view needs neither a server nor a network.
  options.page.html = "<p>first</p>";
  options.page.focus_on_creation = false;
  options.navigation.navigation_hook = [](const std::string&) { return true; };
  options.navigation.new_window_hook = [](const std::string&) {};
  auto webview = gtk::create_webview(GTK_WINDOW(window), **profile, std::move(options), Rendering::software);
  ASSERT_TRUE(webview) << webview.error().message;
  // The commands are compared with what the backend itself declares, so a change to either side
  // alone makes this fail.
  testing::expect_commands_as_declared(**webview, gtk::webview_support());
  webview->reset();
  gtk_widget_destroy(window);
  // Events left over from destroying the view and window are handled here, before the profile and
  // its temporary folder go away.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace zelk
