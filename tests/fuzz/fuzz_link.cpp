// libFuzzer target for links given as arguments. No input may crash the mapping or trip a
// sanitizer; an address it gives is the parser's own serialisation (it parses back to itself);
// a link of the scheme gives only addresses of the application's origin whose path does not
// begin with "//", whatever its text; any other argument gives only http(s) addresses that load
// in the window. Each input is tried against an application URL with and without a port.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/build_values.h"
#include "link/link.h"
#include "nav/nav.h"
#include "site/site.h"
#include "text/text.h"
#include "url/url.h"

namespace {

constexpr std::string_view SCHEME = "zelk";

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view address) {
  std::fprintf(stderr, "%s\n  input:   %.*s\n  address: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(address.size()), address.data());
  std::abort();
}

bool names_the_scheme(std::string_view input) {
  const std::size_t colon = input.find(':');
  return colon != std::string_view::npos && zelk::text::equals_ascii_lowercase(input.substr(0, colon), SCHEME);
}

void check(std::string_view input, const std::string& app_url) {
  const auto address = zelk::link_address(input, app_url, SCHEME);
  if (!address) {
    return;
  }
  const auto parsed = zelk::url::parse(*address);
  if (!parsed || parsed->href() != *address) {
    fail("an address is not the parser's serialisation", input, *address);
  }
  if (names_the_scheme(input)) {
    if (zelk::origin_of(*address) != zelk::origin_of(app_url)) {
      fail("a link of the scheme leaves the application's origin", input, *address);
    }
    if (parsed->pathname().starts_with("//")) {
      fail("a link of the scheme gives a path that begins with //", input, *address);
    }
    return;
  }
  if ((parsed->scheme() != "http" && parsed->scheme() != "https") ||
      zelk::classify_url(*address) != zelk::UrlClass::Allow || zelk::classify_url(input) != zelk::UrlClass::Allow) {
    fail("an argument gives an address that does not load in the window", input, *address);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::string with_default_port = "https://" + std::string(zelk::build_values::app_host) + "/app/";
  static const std::string with_port = "http://" + std::string(zelk::build_values::app_host) + ":47110/app/";
  check(input, with_default_port);
  check(input, with_port);
  return 0;
}
