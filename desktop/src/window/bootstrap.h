// The main window bootstrap: the setup step that creates the main window from its configuration
// entry, restores its saved geometry, fills it with a web view showing the offline page with
// the application URL filled in, and shows and focuses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "shell/application.h"
#include "shell/error.h"
#include "window/main_webview.h"

namespace zelk {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view APP_URL_PLACEHOLDER = "\"__ZELK_APP_URL__\"";

// The web view it answers is the caller's to keep for as long as the loop runs; it lets the web
// view go by itself when the window is destroyed.
[[nodiscard]] Result<std::shared_ptr<MainWebView>> setup_main_window(const AppHandle& app);

// A double-quoted literal that is valid JavaScript and JSON: '"', '\' and '<' escaped, every
// character below U+0020 as \u00XX, everything else copied as it is.
[[nodiscard]] std::string to_js_string_literal(std::string_view text);

// The template with every placeholder token replaced by the literal.
[[nodiscard]] std::string fill_offline_page(std::string_view page_template, std::string_view url_literal);

// The entry's URL when it is external, otherwise the build's application URL.
[[nodiscard]] std::string application_url(const WindowEntry& entry);

}  // namespace zelk
