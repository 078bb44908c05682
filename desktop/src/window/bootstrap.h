// The main window bootstrap: the setup step that creates the main window from its configuration
// entry, restores its saved geometry, fills it with a web view showing the offline page with
// the application URL filled in, and shows and focuses it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "shell/application.h"
#include "shell/error.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "window/main_webview.h"

namespace zelk {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The web view it answers is the caller's to keep for as long as the loop runs; it lets the web
// view go by itself when the window is destroyed. The offline page goes to `first_address` once
// the server answers (a link the program was started with, as choose_link gives it), or to the
// application URL when it is empty.
[[nodiscard]] Result<std::shared_ptr<MainWebView>> setup_main_window(const AppHandle& app,
                                                                     std::string_view first_address = {});

// The main web view's options as the setup step gives them to the backend: the offline page that
// goes to `first_address` (to `app_url` when it is empty), the core's hooks and rules for `app`,
// the user's features on `window` with the site settings in `profile_dir`, the page recovery and
// the page messages of `app_url`, each hook reaching `main_webview` only weakly; without what
// the backend does not honour.
[[nodiscard]] WebViewOptions main_webview_options(const AppHandle& app, const std::shared_ptr<Window>& window,
                                                  const std::weak_ptr<MainWebView>& main_webview,
                                                  const std::filesystem::path& profile_dir, std::string app_url,
                                                  std::string_view first_address = {});

// The entry's URL when it is external, otherwise the build's application URL.
[[nodiscard]] std::string application_url(const WindowEntry& entry);

// The application URL of the configuration's main window entry, the build's without one.
[[nodiscard]] std::string application_url(const AppConfig& config);

}  // namespace zelk
