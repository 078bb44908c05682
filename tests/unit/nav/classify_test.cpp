// classify_url over every row of the scheme table and every step of the host rule. The hosts
// are the build's own values, so the table holds for any build (the end-to-end one too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_values.h"
#include "nav/nav.h"

namespace {

using zelk::classify_url;
using zelk::UrlClass;
namespace values = zelk::build_values;

const std::string app(values::app_host);
const std::string signin(values::signin_host);
const std::string domain(values::access_domain);

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Letters, digits and "-" as their fullwidth forms, which IDNA maps back to ASCII.
std::string fullwidth(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      char32_t cp = c == '-' ? U'\uFF0D' : static_cast<char32_t>(0xFF00 + (c - 0x20));
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

struct Case {
  std::string name;
  std::string url;
  UrlClass expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name + ": " + test.url);
    EXPECT_EQ(classify_url(test.url), test.expected);
  }
}

TEST(ClassifyUrl, SchemeTable) {
  check({
      {"about:blank", "about:blank", UrlClass::Allow},
      {"about, capitals", "ABOUT:BLANK", UrlClass::Allow},
      {"data with a script", "data:text/html,<script>alert(1)</script>", UrlClass::Allow},
      {"data, empty", "data:,", UrlClass::Allow},
      {"blob of a foreign origin", "blob:https://evil.example/0b1c", UrlClass::Allow},
      {"mailto", "mailto:someone@example.com", UrlClass::External},
      {"mailto, capitals", "MAILTO:someone@example.com", UrlClass::External},
      {"tel", "tel:+15551234567", UrlClass::External},
      {"sms", "sms:+15551234567?body=hi", UrlClass::External},
      {"file", "file:///etc/passwd", UrlClass::Deny},
      {"file with the app host", "file://" + app + "/x", UrlClass::Deny},
      {"javascript", "javascript:alert(1)", UrlClass::Deny},
      {"ftp to the app host", "ftp://" + app + "/", UrlClass::Deny},
      {"ws to the app host", "ws://" + app + "/", UrlClass::Deny},
      {"wss to the app host", "wss://" + app + "/", UrlClass::Deny},
      {"view-source", "view-source:https://" + app + "/", UrlClass::Deny},
      {"other scheme", "zelk:open", UrlClass::Deny},
      {"scheme that begins with http", "httpx://" + app + "/", UrlClass::Deny},
      {"smsto is not sms", "smsto:+15551234567", UrlClass::Deny},
  });
}

TEST(ClassifyUrl, TextThatIsNotAnAbsoluteUrlIsDenied) {
  check({
      {"empty", "", UrlClass::Deny},
      {"path", "/app/", UrlClass::Deny},
      {"bare host", app, UrlClass::Deny},
      {"scheme-relative", "//" + app + "/", UrlClass::Deny},
      {"query only", "?x=1", UrlClass::Deny},
      {"fragment only", "#top", UrlClass::Deny},
      {"words", "not a url", UrlClass::Deny},
      {"host that fails to parse", "https://" + app + "%00/", UrlClass::Deny},
      {"port out of range", "https://" + app + ":65536/", UrlClass::Deny},
  });
}

TEST(ClassifyUrl, InWindowHosts) {
  check({
      {"https app host", "https://" + app + "/app/", UrlClass::Allow},
      {"http app host", "http://" + app + "/", UrlClass::Allow},
      {"https sign-in host", "https://" + signin + "/login", UrlClass::Allow},
      {"http sign-in host", "http://" + signin + "/", UrlClass::Allow},
      {"capitals", "HTTPS://" + upper(app) + "/app/", UrlClass::Allow},
      {"one trailing dot", "https://" + app + "./", UrlClass::Allow},
      {"many trailing dots and capitals", "HTTPS://" + upper(app) + "..../", UrlClass::Allow},
      {"trailing dots on sign-in", "https://" + signin + "../", UrlClass::Allow},
      {"fullwidth letters map to the host", "https://" + fullwidth(app) + "/", UrlClass::Allow},
      {"backslashes", "https:\\\\" + app + "\\app\\", UrlClass::Allow},
      {"tab in the scheme", "ht\ttps://" + app + "/", UrlClass::Allow},
      {"leading space", "  https://" + app + "/", UrlClass::Allow},
  });
}

TEST(ClassifyUrl, UserinfoPortPathQueryAndFragmentNeverChangeTheClass) {
  check({
      {"everything on the app host", "https://user:pw@" + app + ":8443/a/b?c=d#e", UrlClass::Allow},
      {"odd port on sign-in", "http://" + signin + ":1/", UrlClass::Allow},
      {"foreign path naming the app host", "https://evil.example/" + app, UrlClass::External},
      {"app host as username", "https://" + app + "@evil.example/", UrlClass::External},
      {"app host as user and port", "https://" + app + ":443@evil.example/", UrlClass::External},
      {"app host after a backslash", "https://evil.example\\@" + app + "/", UrlClass::External},
      {"app host in the fragment", "https://evil.example#@" + app, UrlClass::External},
      {"app host in the query", "https://evil.example?@" + app, UrlClass::External},
      {"foreign host with port 443", "https://evil.example:443/", UrlClass::External},
  });
}

TEST(ClassifyUrl, SubdomainsAndLookAlikesOfTheHostsAreExternal) {
  check({
      {"subdomain of app host", "https://www." + app + "/", UrlClass::External},
      {"subdomain of sign-in host", "https://x." + signin + "/", UrlClass::External},
      {"app host as a prefix", "https://" + app + ".evil.example/", UrlClass::External},
      {"app host plus a letter", "https://" + app + "x/", UrlClass::External},
      {"app host as a suffix", "https://evil" + app + "/", UrlClass::External},
      {"encoded dot to a foreign host", "https://" + app + "%2eevil.example/", UrlClass::External},
      {"Cyrillic look-alike", "https://\xD0\xB0" + app.substr(1) + "/", UrlClass::External},
  });
}

TEST(ClassifyUrl, AccessDomainAtAnyDepth) {
  check({
      {"the domain itself", "https://" + domain + "/", UrlClass::Allow},
      {"one level", "https://team." + domain + "/cdn-cgi/access/login", UrlClass::Allow},
      {"three levels", "https://a.b.c." + domain + "/", UrlClass::Allow},
      {"capitals and trailing dots", "HTTPS://TEAM." + upper(domain) + "../", UrlClass::Allow},
      {"http", "http://team." + domain + "/", UrlClass::Allow},
      {"suffix without a dot", "https://evil" + domain + "/", UrlClass::External},
      {"hyphen instead of a dot", "https://team-" + domain + "/", UrlClass::External},
      {"domain as a prefix", "https://" + domain + ".evil.example/", UrlClass::External},
      {"domain as a label inside", "https://x." + domain + "x/", UrlClass::External},
  });
}

TEST(ClassifyUrl, IpAndOtherHostsAreExternal) {
  check({
      {"IPv4", "http://127.0.0.1/", UrlClass::External},
      {"IPv4 as one number", "http://2130706433/", UrlClass::External},
      {"IPv4 in hex", "https://0x7f.1/", UrlClass::External},
      {"IPv6", "http://[::1]:8080/", UrlClass::External},
      {"foreign host", "https://example.com/", UrlClass::External},
      {"only dots", "https://.../", UrlClass::External},
  });
}

}  // namespace
