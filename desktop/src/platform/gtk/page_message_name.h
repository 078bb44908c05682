// The name of the message that carries a page's posted text from the web process
// (page_message_extension.cpp) to the view (gtk_page_messages.cpp), which both sides must agree on.
#pragma once

namespace zelk::gtk {

inline constexpr const char* PAGE_MESSAGE = "zelk-page-message";

}  // namespace zelk::gtk
