// The main window's title: the title of the page it shows when that page is one of the window's
// own and has one, the product name otherwise (the offline page, a page without a title). The
// bidirectional controls of a title never reach the window (text/text.h).
#pragma once

#include <string>
#include <string_view>

namespace zelk {

[[nodiscard]] std::string window_title(std::string_view url, std::string_view document_title,
                                       std::string_view product_name);

}  // namespace zelk
