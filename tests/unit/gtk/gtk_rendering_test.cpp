// The GTK backend's side of software rendering: the probe of the render nodes, the switches set
// before GTK starts, and the web view's hardware-acceleration policy on each path.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine_leaks.h"
#include "fakes/temp_dir.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"

namespace zelk {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the new one is set, since the pointer from g_getenv may stop
  // being valid once the environment changes.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = g_getenv(name)) {
      old_ = old;
    }
    set(value);
  }
  // An unset variable is removed again and one set to an empty string gets that string back,
  // because old_ tells the two apart. Changes made by the code under test within the scope are
  // undone too.
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      g_setenv(name_, value->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GtkRendering, TheProbeLooksAtRenderNodesOnlyAndReadsTheUsersRequest) {
  TempDir dir("zelk-dri");
  // With an empty path the names joined to it below would be relative to the working directory.
  ASSERT_FALSE(dir.path().empty());
  {
    ScopedEnv request("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
    // A missing device folder is an ordinary answer, an empty list of nodes, and not an error.
    const RenderingFacts none = gtk::probe_rendering(dir.path() / "absent");
    EXPECT_TRUE(none.render_nodes.empty());
    EXPECT_FALSE(none.always_software);
    EXPECT_EQ(rendering_for(none), Rendering::software) << "no /dev/dri: nothing but software";
  }

  std::ofstream(dir.path() / "card0") << "";
  fs::create_directory(dir.path() / "by-path");
  std::ofstream(dir.path() / "renderD128") << "";  // opens, but is no DRM device
  // The link's target does not exist, so this node is found by its name but cannot be opened, even
  // by root. It makes the second of the two listed nodes, of which one is openable.
  fs::create_symlink(dir.path() / "gone", dir.path() / "renderD129");
  ScopedEnv request("LIBGL_ALWAYS_SOFTWARE", "yes");
  const RenderingFacts facts = gtk::probe_rendering(dir.path());
  ASSERT_EQ(facts.render_nodes.size(), 2u) << "card0 and by-path are no render nodes";
  const auto openable = std::ranges::count_if(facts.render_nodes, [](const RenderNode& n) { return n.openable; });
  EXPECT_EQ(openable, 1);
  for (const auto& node : facts.render_nodes) {
    EXPECT_EQ(node.driver, "") << "neither names a driver";
    EXPECT_FALSE(node.host_3d);
  }
  EXPECT_EQ(facts.always_software, "yes");
  // The facts are put together again without the user's request, so that the result rests on the
  // nodes alone.
  EXPECT_EQ(rendering_for(RenderingFacts{facts.render_nodes, std::nullopt}), Rendering::gpu)
      << "an open node of unknown driver keeps the engine's default";
}

// The names it returns are those the program set itself, which its launches leave out.
TEST(GtkRendering, SoftwareRenderingTurnsOffTheToolkitsGlAndTheEnginesGlButKeepsTheUsersValues) {
  struct Case {
    const char* name;
    std::optional<std::string> user_gl, user_compositing, user_dmabuf, user_device;
    std::vector<std::string> set;
  };
  // This order matters, as the returned list is compared element by element.
  const std::vector<std::string> all{"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                     "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  // A variable counts as the user's if it is set at all, even to an empty string or to "0", and it
  // is then left as it is and not returned.
  for (const Case& c : {
           Case{"none set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, all},
           Case{"compositing set",
                std::nullopt,
                "0",
                std::nullopt,
                std::nullopt,
                {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}},
           Case{"GL set, to nothing",
                "",
                std::nullopt,
                std::nullopt,
                std::nullopt,
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}},
           Case{"the renderer and a device set",
                std::nullopt,
                std::nullopt,
                "0",
                "/dev/dri/renderD128",
                {"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE"}},
           Case{"all set", "always", "1", "1", "/dev/dri/renderD129", {}},
       }) {
    SCOPED_TRACE(c.name);
    // All four variables are put into a known state, also those the case leaves unset, so neither
    // the caller's environment nor the case before can change the result.
    ScopedEnv gl("GDK_GL", c.user_gl);
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", c.user_compositing);
    ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.user_dmabuf);
    ScopedEnv device("WEBKIT_WEB_RENDER_DEVICE_FILE", c.user_device);
    EXPECT_EQ(gtk::prefer_software_rendering(), c.set);
    // Each variable must hold the user's value if there was one, else the program's own. For
    // "compositing set" that gives "disable", "0", "1" and "/dev/null".
    EXPECT_STREQ(g_getenv("GDK_GL"), c.user_gl.value_or("disable").c_str());
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.user_compositing.value_or("1").c_str());
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.user_dmabuf.value_or("1").c_str());
    EXPECT_STREQ(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.user_device.value_or("/dev/null").c_str());
  }
}

TEST(GtkRendering, ASoftwareViewNeverCompositesAndAGpuViewKeepsTheEnginesDefault) {
  // Unlike gtk_init, this call returns false without a display instead of ending the process, so
  // the test can be skipped.
  if (!gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "no display";
  }
  TempDir dir("zelk-rendering");
  ASSERT_FALSE(dir.path().empty());
  const auto profile_dir = dir.path() / "webview";
  auto profile = gtk::create_profile(
      gtk::webview_folders(profile_dir, dir.path() / "cache", "example.zelk.desktop.test"), profile_dir);
  ASSERT_TRUE(profile) << profile.error().message;
  // The default is read from fresh settings and not written down here, as it may differ between
  // versions of the engine.
  const auto engine_default = webkit_settings_get_hardware_acceleration_policy(gtk::adopt(webkit_settings_new()).get());

  for (const Rendering rendering : {Rendering::software, Rendering::gpu}) {
    SCOPED_TRACE(rendering == Rendering::software ? "software" : "gpu");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebViewOptions options;
    // The hook lets every navigation through, since only the settings of the view matter here.
    options.navigation.navigation_hook = [](const std::string&) { return true; };
    options.navigation.new_window_hook = [](const std::string&) {};
    auto view = gtk::create_webview(GTK_WINDOW(window), **profile, std::move(options), rendering);
    ASSERT_TRUE(view) << view.error().message;
    auto* native = gtk::webview_in(GTK_WINDOW(window));
    ASSERT_NE(native, nullptr);
    // The policy is read back from the native web view inside the window, so this checks what
    // reached the engine and not just what was asked for.
    const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(native));
    EXPECT_EQ(policy, rendering == Rendering::software ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : engine_default);
    // The view is released while its window still exists, and only then is the window destroyed.
    view->reset();
    gtk_widget_destroy(window);
  }
}

}  // namespace
}  // namespace zelk
