// Internals of the GTK backend shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/error.h"
#include "shell/rendering.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk::gtk {

// The shell's backend on GTK, in this process (create_shell wraps it in a shell).
[[nodiscard]] std::shared_ptr<ShellBackend> create_backend();

// The app's count on the desktop's docks (gtk_launcher_entry.cpp): the Update signal of
// com.canonical.Unity.LauncherEntry on the session bus, for "application://<app id>.desktop",
// with "count" and "count-visible" (false when there is none). A count still shown when the
// entry goes is taken away before the program can end.
class LauncherEntry {
 public:
  explicit LauncherEntry(std::string app_id);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  void show(std::uint64_t count);  // 0: none

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The GtkWindow behind a window of this backend, or null for a window of another kind.
[[nodiscard]] GtkWindow* native_window(Window& window);

// Where the web view keeps what. Cookies and storage stay in the profile folder the core names
// (under the user's data folder); the cache goes under the user's cache folder, where backups
// leave it out: <cache home>/<app id>/<the profile folder's name>.
struct WebViewFolders {
  std::filesystem::path data;       // the engine's base data folder (storage, databases)
  std::filesystem::path cookies;    // the cookie database
  std::filesystem::path cache;      // the engine's base cache folder
  std::filesystem::path old_cache;  // where earlier versions kept the cache, inside the profile
};
[[nodiscard]] WebViewFolders webview_folders(const std::filesystem::path& profile_directory,
                                             const std::filesystem::path& cache_home, std::string_view app_id);

[[nodiscard]] Result<std::unique_ptr<WebViewProfile>> create_profile(const WebViewFolders& folders,
                                                                     const std::filesystem::path& data_directory);
// On software rendering the view never composites (its hardware-acceleration policy is NEVER).
[[nodiscard]] Result<std::unique_ptr<WebView>> create_webview(GtkWindow* window, WebViewProfile& profile,
                                                              WebViewOptions options, Rendering rendering);

// Every option but zoom_changed (the program's own keys and scroll zoom here, so the engine never
// changes the level by itself), and every command.
[[nodiscard]] WebViewSupport webview_support();

// The engine's view that create_webview put in `window` (under the overlay that holds the find
// bar), or null.
[[nodiscard]] WebKitWebView* webview_in(GtkWindow* window);

// The facts shell/rendering.h decides from: the render nodes in `dri_directory` and what the
// user asked of the GL stack (gtk_rendering.cpp).
[[nodiscard]] RenderingFacts probe_rendering(const std::filesystem::path& dri_directory = "/dev/dri");
// Turns off the toolkit's GL and the engine's compositing and DMA-BUF renderer, and names no
// render device, for this process and the engine's processes. Only before GTK is initialized,
// while this is the only thread. A variable the user set stays as it is; the names of those it
// set itself are returned, to be kept out of the programs the user's links start
// (launch_environment.h).
[[nodiscard]] std::vector<std::string> prefer_software_rendering();

}  // namespace zelk::gtk
