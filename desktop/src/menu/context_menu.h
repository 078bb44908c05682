// The window's context menu: the engine's menu with every item that suggests a second window or
// a developer's tool taken out, and "Open Link in Browser" for http(s) links, which hands the
// link to the system's browser. Separators are kept only between items.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace zelk {

inline constexpr const char* OPEN_IN_BROWSER_LABEL = "Open Link in Browser";

using OpenInBrowser = std::function<void(const std::string& url)>;

[[nodiscard]] std::vector<ContextMenuEntry> context_menu(const ContextMenuRequest& request,
                                                         const OpenInBrowser& open_in_browser);

}  // namespace zelk
