// The gate between the web view's page-to-native channel and the page-message handler: only a
// message whose source address parses as a URL reaches the handler.
#pragma once

#include "shell/webview.h"

namespace zelk {

// The handler behind the gate; null stays null.
[[nodiscard]] MessageHandler gate_page_messages(MessageHandler handler);

}  // namespace zelk
