#include "site/site.h"

#include "nav/nav.h"
#include "url/url.h"

namespace zelk {

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return std::nullopt;
  }
  std::string origin(parsed->scheme());
  origin += "://";
  origin += parsed->host();
  return origin;
}

bool is_origin(std::string_view text) {
  // Only the exact serialization: "http://host/" or "http://user@host" name an address, not an
  // origin, and a frame never reports its origin that way.
  const auto canonical = origin_of(text);
  return canonical && *canonical == text;
}

bool is_in_window_origin(std::string_view origin) {
  return is_origin(origin) && classify_url(origin) == UrlClass::Allow;
}

bool is_in_window_document(std::string_view url) {
  const auto origin = origin_of(url);
  return origin && is_in_window_origin(*origin);
}

std::string display_name(std::string_view origin) {
  if (!is_origin(origin)) {
    return {};
  }
  return std::string(origin.substr(origin.find("://") + 3));
}

std::string dialog_title(std::string_view opener, std::string_view product_name) {
  const auto origin = origin_of(opener);
  if (opener.empty() || (origin && is_in_window_origin(*origin))) {
    return std::string(product_name);
  }
  if (!origin) {
    return "An embedded page on this page says";  // an opaque origin has no name to show
  }
  return "An embedded page at " + display_name(*origin) + " says";
}

}  // namespace zelk
