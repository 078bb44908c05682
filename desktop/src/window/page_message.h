// The gate between the web view's page-to-native channel and the web-message handler: only a
// message whose source address parses as a URL reaches the handler.
#pragma once

#include <functional>
#include <string>

namespace zelk {

using MessageHandler = std::function<void(const std::string& source, const std::string& text)>;

void deliver_page_message(const MessageHandler& handler, const std::string& source, const std::string& text);

}  // namespace zelk
