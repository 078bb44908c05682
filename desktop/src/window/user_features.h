// The features a user expects of the main window, bound to its web view: permission questions, answered and
// remembered in the profile folder; the program's keys; the title that follows the page; the
// context menu; the spelling check of text fields; the names on JavaScript dialogs. The rules
// live in their components (site/, shortcuts/, menu/, spelling/, window/title.h); this fills the
// web view's options with hooks that apply them to this window, which they reach only weakly, as
// they reach the web view.
#pragma once

#include <filesystem>
#include <memory>

#include "shell/application.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "window/main_webview.h"

namespace zelk {

// Reads the site settings from `profile_dir` and sets the options' zoom level, spelling check and
// the hooks of these features.
void add_user_features(const AppHandle& app, const std::shared_ptr<Window>& window, std::weak_ptr<MainWebView> target,
                       const std::filesystem::path& profile_dir, WebViewOptions& options);

}  // namespace zelk
