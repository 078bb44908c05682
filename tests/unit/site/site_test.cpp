// The origin rules: what an origin is, which are the window's own, how they are named. The
// hosts are the build's own values, so the tables hold for any build (the end-to-end one too).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/build_values.h"
#include "site/site.h"

namespace zelk {
namespace {

// These are bare hosts, and each case adds its own scheme. The last one is a domain whose
// subdomains count as the window's own too.
const std::string app(build_values::app_host);
const std::string signin(build_values::signin_host);
const std::string access(build_values::access_domain);

TEST(Origin, IsTheSchemeAndHostOfAnHttpAddressOnly) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  };
  // The result is normalized: the scheme is lowered, user and password are dropped, and a port
  // goes when it is the scheme's default, so 443 disappears under https while 8080 stays under
  // http. A blob address has no origin here, even with the app's address inside it.
  const Case cases[] = {
      {"https://" + app + "/app/inbox?x=1#top", "https://" + app},
      {"https://" + app + ":443/", "https://" + app},
      {"http://" + app + ":80/", "http://" + app},
      {"http://" + app + ":8080/", "http://" + app + ":8080"},
      {"HTTPS://User:Pw@" + app + "/", "https://" + app},
      {"http://[::1]:47110/app/", "http://[::1]:47110"},
      {"http://127.0.0.1:47111/f", "http://127.0.0.1:47111"},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"blob:https://" + app + "/6f0e", std::nullopt},
      {"file:///etc/hostname", std::nullopt},
      {"ws://" + app + "/", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_of(c.url), c.origin);
  }
}

TEST(Origin, TheWindowsOwnAreTheInWindowHostsInTheirExactSerialization) {
  struct Case {
    std::string origin;
    bool own;
  };
  // The text must already be in normalized form, so capitals, a default port or a trailing slash
  // make it foreign. A subdomain needs the dot: "team." before the access domain passes, "evil"
  // joined straight to it does not.
  const Case cases[] = {
      {"https://" + app, true},
      {"http://" + app + ":47110", true},
      {"https://" + signin, true},
      {"https://team." + access, true},
      {"https://" + access, true},
      {"https://evil.example", false},
      {"https://" + app + ".evil.example", false},
      {"https://evil" + access, false},
      {"https://" + app + "/", false},  // an address, not an origin
      {"https://" + app + "/app/", false},
      {"HTTPS://" + app, false},
      {"https://" + app + ":443", false},
      {"null", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(is_in_window_origin(c.origin), c.own);
  }
  EXPECT_TRUE(is_in_window_document("https://" + app + "/app/inbox"));
  // Unlike the origin check, this one takes a full address and normalizes it first, so the
  // capitals and the port 443 refused above are accepted here.
  EXPECT_TRUE(is_in_window_document("HTTPS://" + signin + ":443/login"));
  EXPECT_FALSE(is_in_window_document("about:blank"));
  EXPECT_FALSE(is_in_window_document("data:text/html,<p>x"));
  EXPECT_FALSE(is_in_window_document("https://evil.example/app/"));
}

TEST(Origin, IsNamedByHostAndPort) {
  EXPECT_EQ(display_name("https://" + app), app);
  EXPECT_EQ(display_name("http://localhost:47110"), "localhost:47110");
  EXPECT_EQ(display_name("http://[::1]:8080"), "[::1]:8080");
  // Anything that is not an origin gets an empty name, so a caller must be ready for one.
  EXPECT_EQ(display_name("null"), "");
  EXPECT_EQ(display_name("https://" + app + "/app/"), "");
}

TEST(DialogTitle, NamesADocumentOfAnotherSiteNeverTheProgram) {
  struct Case {
    std::string opener;  // an origin, or an address
    std::string title;
  };
  // The program's name is used for an empty opener and for the window's own sites. Another site is
  // named by host and port, and an opener without a host, such as "null" or a data address, gets
  // wording that names no site.
  const Case cases[] = {
      {"", "ZELK"},
      {"https://" + app, "ZELK"},
      {"https://" + app + "/app/inbox", "ZELK"},
      {"https://" + signin, "ZELK"},
      {"http://127.0.0.1:47111", "An embedded page at 127.0.0.1:47111 says"},
      {"http://127.0.0.1:47111/frame?x", "An embedded page at 127.0.0.1:47111 says"},
      {"https://ads.example", "An embedded page at ads.example says"},
      {"https://" + app + ".evil.example", "An embedded page at " + app + ".evil.example says"},
      {"null", "An embedded page on this page says"},
      {"data:text/html,x", "An embedded page on this page says"},
      {"about:blank", "An embedded page on this page says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opener);
    EXPECT_EQ(dialog_title(c.opener, "ZELK"), c.title);
  }
}

}  // namespace
}  // namespace zelk
