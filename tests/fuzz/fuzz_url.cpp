// libFuzzer target for the URL parser: no input may crash it or trip a sanitizer, every href it
// produces must parse back to itself (with or without a base), the scheme and host reading must
// give what the full parse gives, and the navigation class of an input must be the one that the
// full parse's scheme and host give, and that of its href.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "nav/nav.h"
#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view href, std::string_view again) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %.*s\n  again: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(href.size()), href.data(), static_cast<int>(again.size()), again.data());
  std::abort();
}

// The scheme and host reading against the full parse of the same input.
void check_scheme_and_host(std::string_view input, const std::expected<zelk::url::Url, zelk::url::ParseError>& url) {
  auto read = zelk::url::parse_scheme_and_host(input);
  if (read.has_value() != url.has_value()) {
    fail(url ? "the scheme and host reading fails where the parse does not"
             : "the scheme and host reading succeeds where the parse fails",
         input, url ? url->href() : "", read ? read->hostname() : "");
  }
  if (url && (read->scheme() != url->scheme() || read->host_type() != url->host_type() ||
              read->hostname() != url->hostname() || read->port_number() != url->port_number())) {
    fail("the scheme and host reading differs from the parse", input, url->href(), read->hostname());
  }
}

void check_fixed_point(std::string_view input, const zelk::url::Url& url) {
  auto again = zelk::url::parse(url.href());
  if (!again) {
    fail("an href does not parse", input, url.href(), "");
  }
  check_scheme_and_host(url.href(), again);
  if (again->href() != url.href()) {
    fail("an href does not parse to itself", input, url.href(), again->href());
  }
  if (again->protocol() != url.protocol() || again->host() != url.host() || again->pathname() != url.pathname() ||
      again->search() != url.search() || again->hash() != url.hash() || again->username() != url.username() ||
      again->password() != url.password()) {
    fail("an href parses to other components", input, url.href(), again->href());
  }
}

zelk::UrlClass class_by_full_parse(const std::expected<zelk::url::Url, zelk::url::ParseError>& url) {
  if (!url) {
    return zelk::UrlClass::Deny;
  }
  return zelk::classify_scheme_and_host(url->scheme(), url->host_type() == zelk::url::HostType::none
                                                           ? std::nullopt
                                                           : std::optional<std::string_view>(url->hostname()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = zelk::url::parse(input);
  check_scheme_and_host(input, url);
  auto input_class = zelk::classify_url(input);
  if (input_class != class_by_full_parse(url)) {
    fail("classify_url differs from the class of the full parse", input, url ? url->href() : "", "");
  }
  if (url) {
    check_fixed_point(input, *url);
    if (zelk::classify_url(url->href()) != input_class) {
      fail("the class of an href differs from the class of its input", input, url->href(), "");
    }
  } else if (input_class != zelk::UrlClass::Deny) {
    fail("text that does not parse is not Deny", input, "", "");
  }

  // The relative states: one base of each kind.
  static const char* const bases[] = {"https://u:p@example.com:8443/a/b?q#f", "file:///C:/dir/file", "sc://host/a/b",
                                      "sc:/.//p/q", "mailto:x@example.com"};
  for (const char* text : bases) {
    auto base = zelk::url::parse(text);
    if (!base) {
      std::abort();
    }
    if (auto relative = zelk::url::parse(input, &*base)) {
      check_fixed_point(input, *relative);
    }
  }
  return 0;
}
