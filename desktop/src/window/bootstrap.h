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
#include "window/check_now.h"
#include "window/main_webview.h"
#include "window/page_recovery.h"

namespace zelk {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view APP_URL_PLACEHOLDER = "\"__ZELK_APP_URL__\"";

// The web view it answers is the caller's to keep for as long as the loop runs; it lets the web
// view go by itself when the window is destroyed. The offline page goes to `first_address` once
// the server answers (a link the program was started with, as choose_link gives it), or to the
// application URL when it is empty.
[[nodiscard]] Result<std::shared_ptr<MainWebView>> setup_main_window(const AppHandle& app,
                                                                     std::string_view first_address = {});

// A double-quoted literal that is valid JavaScript and JSON: '"', '\' and '<' escaped, every
// character below U+0020 as \u00XX, everything else copied as it is.
[[nodiscard]] std::string to_js_string_literal(std::string_view text);

// The template with every placeholder token replaced by the literal.
[[nodiscard]] std::string fill_offline_page(std::string_view page_template, std::string_view url_literal);

// Left as it is, the page connects at once; filled with "offline", it starts in its offline
// state and waits for Retry or its automatic retry.
inline constexpr std::string_view START_PLACEHOLDER = "\"__ZELK_START__\"";

// The offline page that goes to `address` once the server answers: at the first start the
// application's, after a lost connection the address that failed. Unless it has to `wait`, it
// is filled exactly as at the first start.
[[nodiscard]] std::string offline_page_for(std::string_view page_template, std::string_view address, bool wait);

// What the web view does for a recovery step: the offline page for its address (`app_url`
// when it names none), a reload, or the engine's own handling.
[[nodiscard]] PageAction page_action(const RecoveryStep& step, std::string_view app_url);

// Presses the offline page's Retry, in the offline page only: a disabled Retry (a check of the
// page's own is running) ignores it, as it ignores the user.
inline constexpr std::string_view OFFLINE_RETRY_SCRIPT =
    "location.href === \"about:blank\" && document.getElementById(\"retry\") && "
    "document.getElementById(\"retry\").click()";

// What the web view does for a check-now step: the retry script, the offline page that returns
// to the failed address, or nothing.
[[nodiscard]] PageAction check_action(const CheckStep& step);

// Sets the handlers of a page that cannot go on and of the system's events: the recovery rule
// and the check-now rule, which share what the window shows, for the application at `app_url`.
void add_recovery(WebViewOptions& options, const std::string& app_url);

// The entry's URL when it is external, otherwise the build's application URL.
[[nodiscard]] std::string application_url(const WindowEntry& entry);

// The application URL of the configuration's main window entry, the build's without one.
[[nodiscard]] std::string application_url(const AppConfig& config);

}  // namespace zelk
