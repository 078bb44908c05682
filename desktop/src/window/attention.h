// What the main window does to be noticed while the user is elsewhere: a desktop notification
// of its page asks for the user's attention, and the app's unread count (window/badge.h) goes to
// the window's launcher entry or taskbar button whenever it changes. The window is reached only
// weakly, as the other hooks reach it.
#pragma once

#include <memory>

#include "shell/webview.h"
#include "shell/window.h"

namespace zelk {

// Sets the options' notification_shown and document_started handlers, and has the title and
// page-message handlers already set (if any) also tell the count: badge messages go to the
// count only, every other message on to the handler as before.
void add_attention(const std::shared_ptr<Window>& window, WebViewOptions& options);

}  // namespace zelk
