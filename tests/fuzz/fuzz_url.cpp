// libFuzzer target for the URL parser: no input may crash it or trip a sanitizer, every href it
// produces must parse back to itself (with or without a base), and the navigation class of an
// input must be that of its href, since only the parsed scheme and host decide it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "nav/nav.h"
#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view href, std::string_view again) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %.*s\n  again: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(href.size()), href.data(), static_cast<int>(again.size()), again.data());
  std::abort();
}

void check_fixed_point(std::string_view input, const zelk::url::Url& url) {
  auto again = zelk::url::parse(url.href());
  if (!again) {
    fail("an href does not parse", input, url.href(), "");
  }
  if (again->href() != url.href()) {
    fail("an href does not parse to itself", input, url.href(), again->href());
  }
  if (again->protocol() != url.protocol() || again->host() != url.host() || again->pathname() != url.pathname() ||
      again->search() != url.search() || again->hash() != url.hash() || again->username() != url.username() ||
      again->password() != url.password()) {
    fail("an href parses to other components", input, url.href(), again->href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = zelk::url::parse(input);
  auto input_class = zelk::classify_url(input);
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
