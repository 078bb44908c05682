#include <array>
#include <cstddef>
#include <string>

#include "config/build_values.h"
#include "nav/nav.h"
#include "url/url.h"

namespace zelk {
namespace {

// The lists are compared byte for byte against a lowercased host, so a build value that is not
// lowercase, or ends in a dot, could never match: refuse to build with one.
constexpr bool is_canonical_host(std::string_view host) {
  if (host.empty() || host.back() == '.') {
    return false;
  }
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}
static_assert(is_canonical_host(build_values::app_host), "ZELK_APP_HOST must be a lowercase host name");
static_assert(is_canonical_host(build_values::signin_host), "ZELK_SIGNIN_HOST must be a lowercase host name");
static_assert(is_canonical_host(build_values::access_domain), "ZELK_ACCESS_DOMAIN must be a lowercase domain");

constexpr std::string_view in_window_hosts[] = {build_values::app_host, build_values::signin_host};
constexpr std::string_view in_window_domains[] = {build_values::access_domain};

UrlClass classify_host(const url::Url& parsed) {
  if (parsed.host_type() == url::HostType::none) {
    return UrlClass::Deny;
  }
  std::string_view host = parsed.hostname();
  while (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  // The lowercase copy lives on the stack for any host a DNS name can be; only a longer one
  // (which can match nothing) goes to the heap.
  std::array<char, 256> inline_copy;
  std::string heap_copy;
  char* copy = inline_copy.data();
  if (host.size() > inline_copy.size()) {
    heap_copy.resize(host.size());
    copy = heap_copy.data();
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    copy[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view candidate(copy, host.size());
  for (std::string_view entry : in_window_hosts) {
    if (candidate == entry) {
      return UrlClass::Allow;
    }
  }
  for (std::string_view domain : in_window_domains) {
    if (candidate == domain || (candidate.size() > domain.size() && candidate.ends_with(domain) &&
                                candidate[candidate.size() - domain.size() - 1] == '.')) {
      return UrlClass::Allow;
    }
  }
  return UrlClass::External;
}

}  // namespace

UrlClass classify_url(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) {
    return UrlClass::Deny;
  }
  std::string_view scheme = parsed->scheme();
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return UrlClass::Allow;
  }
  if (scheme == "http" || scheme == "https") {
    return classify_host(*parsed);
  }
  if (scheme == "mailto" || scheme == "sms" || scheme == "tel") {
    return UrlClass::External;
  }
  return UrlClass::Deny;
}

}  // namespace zelk
