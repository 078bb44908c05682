// What the main web view does when its page cannot go on or the system says the server may be
// back: the recovery rule's and the check-now rule's steps as the web view's actions, and the
// handlers that apply them.
#pragma once

#include <string>
#include <string_view>

#include "shell/webview.h"
#include "window/check_now.h"
#include "window/page_recovery.h"

namespace zelk {

// What the web view does for a recovery step: the offline page for its address (`app_url`
// when it names none), a reload, or the engine's own handling.
[[nodiscard]] PageAction page_action(const RecoveryStep& step, std::string_view app_url);

// What the web view does for a check-now step: the retry script, the offline page that returns
// to the failed address, or nothing.
[[nodiscard]] PageAction check_action(const CheckStep& step);

// Sets the handlers of a page that cannot go on and of the system's events: the recovery rule
// and the check-now rule, which share what the window shows, for the application at `app_url`.
void add_recovery(WebViewOptions& options, const std::string& app_url);

}  // namespace zelk
