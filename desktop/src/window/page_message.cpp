/*
 * Wraps a handler in a closure that owns it and parses the source address anew for each message,
 * silently dropping those that fail.
 */
#include "window/page_message.h"

#include <string>
#include <utility>

#include "url/url.h"

namespace zelk {

MessageHandler gate_page_messages(MessageHandler handler) {
  if (!handler) {
    return nullptr;
  }
  return [handler = std::move(handler)](const std::string& source, const std::string& text) {
    if (url::parse(source)) {
      handler(source, text);
    }
  };
}

}  // namespace zelk
