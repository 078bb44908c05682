#include "config/build_values.h"
#include "nav/nav.h"
#include "url/url.h"

namespace zelk {
namespace {

// The lists are compared byte for byte against a serialised host, which is lowercase, so a
// build value that is not lowercase, or ends in a dot, could never match: refuse to build
// with one.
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

// `host` as the parser serialises it: lowercase domains, IPv4 in dotted decimal, IPv6 in
// brackets (which no list entry can match).
UrlClass classify_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  for (std::string_view entry : in_window_hosts) {
    if (host == entry) {
      return UrlClass::Allow;
    }
  }
  for (std::string_view domain : in_window_domains) {
    if (host == domain ||
        (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')) {
      return UrlClass::Allow;
    }
  }
  return UrlClass::External;
}

}  // namespace

UrlClass classify_scheme_and_host(std::string_view scheme, std::optional<std::string_view> host) {
  if (scheme == "https" || scheme == "http") {
    return host ? classify_host(*host) : UrlClass::Deny;
  }
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return UrlClass::Allow;
  }
  if (scheme == "mailto" || scheme == "sms" || scheme == "tel") {
    return UrlClass::External;
  }
  return UrlClass::Deny;
}

UrlClass classify_url(std::string_view url) {
  auto read = url::parse_scheme_and_host(url);
  if (!read) {
    return UrlClass::Deny;
  }
  if (read->host_type() == url::HostType::none) {
    return classify_scheme_and_host(read->scheme(), std::nullopt);
  }
  return classify_scheme_and_host(read->scheme(), read->hostname());
}

}  // namespace zelk
