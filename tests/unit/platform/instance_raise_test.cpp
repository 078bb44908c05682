// The single-instance hand-over on the real GTK shell under a window manager: a later copy
// brings the first copy's main window back from minimized or hidden, visible and active. Each
// test starts an X server and openbox of its own, so that no other test's display is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance_test_support.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::TempDir;

constexpr auto LIMIT = 15'000ms;
constexpr const char* TITLE = "zelk raise test";

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  // The server removes its socket and lock file only when it ends on its own terms.
  ~Desktop() {
    if (wm_) wm_->terminate();
    if (server_) server_->terminate();
  }

  // False when a program is missing; a program that is there but fails is a test failure.
  bool available() {
    xvfb_ = find_program("Xvfb");
    openbox_ = find_program("openbox");
    xdotool_ = find_program("xdotool");
    xwininfo_ = find_program("xwininfo");
    xprop_ = find_program("xprop");
    return !xvfb_.empty() && !openbox_.empty() && !xdotool_.empty() && !xwininfo_.empty() && !xprop_.empty();
  }

  // Empty on success, otherwise what went wrong.
  std::string start() {
    if (!start_server()) return "the X server did not start";
    wm_ = std::make_unique<Child>(Child::Options{{openbox_, "--sm-disable"}, env(), {}, {}, true});
    const auto end = std::chrono::steady_clock::now() + LIMIT;
    while (run({xprop_, "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        const auto status = wm_->wait(0ms);
        return "the window manager did not start on " + display_ +
               (status ? " (it ended with status " + std::to_string(*status) + ")" : " (it is still running)");
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // On a display number of its own: one given on the command line is locked in /tmp, which every
  // network namespace shares, where -displayfd looks only at the sockets of the server's own
  // namespace. -noreset: the probe is its first client, and a server that resets when its last
  // client leaves refuses the next one for a moment.
  bool start_server() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int number = numbers(random);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      display_ = ":" + std::to_string(number);
      server_ = std::make_unique<Child>(Child::Options{
          {xvfb_, display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, {}, {}, {}, true});
      // Up once it answers; a server that ends found the number taken meanwhile.
      const auto end = std::chrono::steady_clock::now() + LIMIT;
      while (!server_->wait(0ms) && std::chrono::steady_clock::now() < end) {
        if (run({xprop_, "-root", "RESOURCE_MANAGER"}).find("RESOURCE_MANAGER") != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
      }
      server_.reset();
    }
    return false;
  }

  std::map<std::string, std::string> env() const { return {{"DISPLAY", display_}, {"NO_AT_BRIDGE", "1"}}; }

  // Standard output of a short command on this display.
  std::string run(std::vector<std::string> argv) const {
    Child child(Child::Options{std::move(argv), env(), {}, {}, true});
    std::string out;
    for (const auto& line : child.read_lines(LIMIT)) out += line + "\n";
    (void)child.wait(LIMIT);
    return out;
  }

  std::string find_window(const std::string& title = TITLE) const {
    std::string out = run({xdotool_, "search", "--name", "^" + title + "$"});
    return out.substr(0, out.find('\n'));
  }

  bool viewable(const std::string& id) const {
    return run({xwininfo_, "-id", id}).find("Map State: IsViewable") != std::string::npos;
  }
  bool minimized(const std::string& id) const {
    return run({xprop_, "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  }
  bool active(const std::string& id) const {
    std::string out = run({xdotool_, "getactivewindow"});
    return out.substr(0, out.find('\n')) == id;
  }
  void minimize(const std::string& id) const { (void)run({xdotool_, "windowminimize", "--sync", id}); }

  // Waits until the window with this title is mapped and gives its id, or "" at the limit.
  std::string wait_viewable(const std::string& title, bool and_active) const {
    const auto end = std::chrono::steady_clock::now() + LIMIT;
    for (;;) {
      const std::string id = find_window(title);
      if (!id.empty() && viewable(id) && (!and_active || active(id))) return id;
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> wm_;
  std::string display_;
  std::string xvfb_, openbox_, xdotool_, xwininfo_, xprop_;
};

TEST(InstanceRaise, LaterCopyBringsTheMainWindowForward) {
  enum class Start { minimized, hidden, covered };
  struct Case {
    const char* name;
    Start start;
  };
  const std::vector<Case> cases = {
      {"minimized", Start::minimized},
      {"never shown", Start::hidden},
      // Visible and not minimized, under another program's active window: only focusing the
      // window brings it forward.
      {"under another active window", Start::covered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    if (!desktop.available()) {
      GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xwininfo and xprop";
    }
    const std::string failure = desktop.start();
    ASSERT_EQ(failure, "");
    TempDir runtime;
    auto env = desktop.env();
    env["XDG_RUNTIME_DIR"] = runtime.path().string();
    env["ZELK_TEST_APP_ID"] = "example.zelk.desktop.raise";
    env["ZELK_TEST_HIDDEN"] = c.start == Start::hidden ? "1" : "0";
    auto first = std::make_unique<Child>(Child::Options{{INSTANCE_RAISE_COPY_PATH}, env, {}, {}});
    ASSERT_EQ(first->read_line(LIMIT), std::optional<std::string>("ready"));

    std::string id;
    std::unique_ptr<Child> other;
    if (c.start == Start::hidden) {
      std::this_thread::sleep_for(200ms);
      id = desktop.find_window();
      ASSERT_TRUE(id.empty() || !desktop.viewable(id));
    } else {
      id = desktop.wait_viewable(TITLE, true);
      ASSERT_FALSE(id.empty()) << "the window never appeared";
      if (c.start == Start::minimized) {
        desktop.minimize(id);
        ASSERT_TRUE(desktop.minimized(id));
        ASSERT_FALSE(desktop.viewable(id));
      } else {
        auto other_env = env;
        other_env["ZELK_TEST_APP_ID"] = "example.zelk.desktop.other";
        other_env["ZELK_TEST_TITLE"] = "zelk other window";
        other = std::make_unique<Child>(Child::Options{{INSTANCE_RAISE_COPY_PATH}, other_env, {}, {}});
        ASSERT_EQ(other->read_line(LIMIT), std::optional<std::string>("ready"));
        ASSERT_FALSE(desktop.wait_viewable("zelk other window", true).empty());
        ASSERT_TRUE(desktop.viewable(id));
      }
      ASSERT_FALSE(desktop.active(id));
    }

    auto later = std::make_unique<Child>(Child::Options{{INSTANCE_RAISE_COPY_PATH, "a"}, env, {}, {}});
    const auto started = later->started();
    EXPECT_EQ(first->read_line(LIMIT), std::optional<std::string>("handover"));
    const auto called = std::chrono::steady_clock::now();
    EXPECT_EQ(later->wait(LIMIT), std::optional<int>(0));

    const auto end = std::chrono::steady_clock::now() + LIMIT;
    for (;;) {
      if (id.empty()) id = desktop.find_window();
      if (!id.empty() && desktop.viewable(id) && !desktop.minimized(id) && desktop.active(id)) break;
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the window did not come forward";
      std::this_thread::sleep_for(5ms);
    }
    const auto raised = std::chrono::steady_clock::now();
    // A measurement, not a limit (the polling itself takes a few milliseconds a round).
    std::printf("%s: later copy start to callback %.1f ms, to window raised %.1f ms\n", c.name,
                std::chrono::duration<double, std::milli>(called - started).count(),
                std::chrono::duration<double, std::milli>(raised - started).count());
  }
}

}  // namespace
}  // namespace zelk
