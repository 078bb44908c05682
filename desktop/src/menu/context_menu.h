// The window's context menu: the engine's menu with every item that suggests a second window or
// a developer's tool taken out, "Open Link in Browser" for http(s) links, which hands the link
// to the system's browser, "Print..." for the page itself (not over a link, an image, a video or
// a text field) where the engine has no print item of its own, which prints the app's page, and
// the "Check Spelling" toggle for a text field.
// Separators are kept only between items.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace zelk {

inline constexpr const char* OPEN_IN_BROWSER_LABEL = "Open Link in Browser";
inline constexpr const char* PRINT_LABEL = "Print...";
inline constexpr const char* CHECK_SPELLING_LABEL = "Check Spelling";

using OpenInBrowser = std::function<void(const std::string& url)>;

// What the program's own items do; without a print action there is no "Print...", and without
// a spelling state (no dictionary to check with) no "Check Spelling".
struct MenuActions {
  OpenInBrowser open_in_browser;
  std::function<void()> print;
  std::optional<bool> spell_checking;
  std::function<void(bool on)> set_spell_checking;
};

[[nodiscard]] std::vector<ContextMenuEntry> context_menu(const ContextMenuRequest& request, const MenuActions& actions);

}  // namespace zelk
