#include "window/title.h"

#include "site/site.h"
#include "text/text.h"

namespace zelk {

std::string window_title(std::string_view url, std::string_view document_title, std::string_view product_name) {
  // A title bar shows what it is given, an override that turns the rest around included.
  std::string shown = text::without_bidi_controls(document_title);
  // The engine strips and collapses the white space of a title; a title of white space only,
  // which another engine might pass on, still counts as none.
  const bool blank = shown.find_first_not_of(" \t\n\r\f") == std::string::npos;
  if (blank || !is_in_window_document(url)) {
    return std::string(product_name);
  }
  return shown;
}

}  // namespace zelk
