// The window's context menu: the engine's menu with every item that suggests a second window or
// a developer's tool taken out, "Open Link in Browser" for http(s) links, which hands the link
// to the system's browser, and "Print..." for the page itself (not over a link, an image, a
// video or a text field), which prints the app's page. Separators are kept only between items.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace zelk {

inline constexpr const char* OPEN_IN_BROWSER_LABEL = "Open Link in Browser";
inline constexpr const char* PRINT_LABEL = "Print...";

using OpenInBrowser = std::function<void(const std::string& url)>;

// What the program's own items do; without a print action there is no "Print...".
struct MenuActions {
  OpenInBrowser open_in_browser;
  std::function<void()> print;
};

[[nodiscard]] std::vector<ContextMenuEntry> context_menu(const ContextMenuRequest& request, const MenuActions& actions);

}  // namespace zelk
