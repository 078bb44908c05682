/*
 * Builds the page by plain text replacement, first the address and then, when the page has to
 * wait, the start state. Both tokens include their quotes, so each replacement must be a complete
 * JavaScript literal with its own.
 */
#include "window/offline_page.h"

#include <string>

#include "text/text.h"

namespace zelk {

namespace {

std::string replace_token(std::string_view text, std::string_view token, std::string_view literal) {
  std::string out;
  out.reserve(text.size() + literal.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t match = text.find(token, at);
    if (match == std::string_view::npos) {
      break;
    }
    out.append(text.substr(at, match - at));
    out.append(literal);
    // The search goes on behind the token in the source text, so an inserted literal is not
    // searched in the same pass. The token must not be empty: the position would never advance.
    at = match + token.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string fill_offline_page(std::string_view page_template, std::string_view url_literal) {
  return replace_token(page_template, APP_URL_PLACEHOLDER, url_literal);
}

std::string offline_page_for(std::string_view page_template, std::string_view address, bool wait) {
  std::string page = fill_offline_page(page_template, text::to_js_string_literal(address));
  return wait ? replace_token(page, START_PLACEHOLDER, "\"offline\"") : page;
}

}  // namespace zelk
