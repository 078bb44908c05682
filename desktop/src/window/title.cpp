#include "window/title.h"

#include "site/site.h"

namespace zelk {

std::string window_title(std::string_view url, std::string_view document_title, std::string_view product_name) {
  // The engine strips and collapses the white space of a title; a title of white space only,
  // which another engine might pass on, still counts as none.
  const bool blank = document_title.find_first_not_of(" \t\n\r\f") == std::string_view::npos;
  if (blank || !is_in_window_document(url)) {
    return std::string(product_name);
  }
  return std::string(document_title);
}

}  // namespace zelk
