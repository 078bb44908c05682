#include "window/page_message.h"

#include "url/url.h"

namespace zelk {

void deliver_page_message(const MessageHandler& handler, const std::string& source, const std::string& text) {
  if (handler && url::parse(source)) {
    handler(source, text);
  }
}

}  // namespace zelk
