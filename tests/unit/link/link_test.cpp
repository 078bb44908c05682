// The address each argument opens, over the forms a link of the scheme may take and the forms
// meant to lead it elsewhere. The hosts are the build's own values, so the table holds for any
// build (the end-to-end one too).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/build_values.h"
#include "link/link.h"
#include "url/url.h"

namespace zelk {

// Found by argument-dependent lookup, for the failure messages.
void PrintTo(const std::expected<std::string, LinkRefusal>& result, std::ostream* out) {
  if (result) {
    *out << '"' << *result << '"';
  } else {
    *out << "refused (" << static_cast<int>(result.error()) << ")";
  }
}

namespace {

namespace values = build_values;

const std::string app(values::app_host);
const std::string app_url = "https://" + app + "/app/";
const std::string origin = "https://" + app;

struct Case {
  std::string argument;
  std::expected<std::string, LinkRefusal> expected;  // the address, from the origin on
};

std::expected<std::string, LinkRefusal> at(const std::string& path) { return origin + path; }
std::expected<std::string, LinkRefusal> refused(LinkRefusal refusal) { return std::unexpected(refusal); }

TEST(LinkAddress, EachFormOpensItsAddressOfTheOriginOrNothing) {
  const std::string longest_path(MAX_LINK_SIZE - std::string("zelk://").size(), 'a');
  const Case cases[] = {
      // The scheme's links: what follows "//" is path, query and fragment.
      {"zelk://channels/general?x=1#top", at("/channels/general?x=1#top")},
      {"ZELK://Channels/A", at("/Channels/A")},
      {"zElK://x", at("/x")},
      {"zelk://", at("/")},
      {"zelk://?q=1", at("/?q=1")},
      {"zelk://#frag", at("/#frag")},
      {"zelk://?#", at("/?#")},
      {"zelk:///x", at("/x")},
      {"zelk://a b/\xC3\xBC", at("/a%20b/%C3%BC")},
      {"zelk://\xFF", at("/%EF%BF%BD")},
      {"zelk://x/./y/../z", at("/x/z")},
      {"zelk://" + longest_path, at("/" + longest_path)},
      // Hosts, users and ports written where a host would be stay path.
      {"zelk://evil.example/x", at("/evil.example/x")},
      {"zelk://@evil.example/x", at("/@evil.example/x")},
      {"zelk://user:pass@evil.example:8443/x", at("/user:pass@evil.example:8443/x")},
      {"zelk://:8443/x", at("/:8443/x")},
      {"zelk://evil.example:443@" + app + "/x", at("/evil.example:443@" + app + "/x")},
      {"zelk://x?next=//evil.example#//evil.example", at("/x?next=//evil.example#//evil.example")},
      {"zelk://javascript:alert(1)", at("/javascript:alert(1)")},
      // Slashes and backslashes before the path are one slash; encoded ones stay encoded.
      {"zelk:////evil.example/x", at("/evil.example/x")},
      {"zelk://\\\\evil.example/x", at("/evil.example/x")},
      {"zelk:///\\/\\evil.example", at("/evil.example")},
      {"zelk://%2F%2Fevil.example/x", at("/%2F%2Fevil.example/x")},
      {"zelk://%5C%5Cevil.example/x", at("/%5C%5Cevil.example/x")},
      {"zelk://x\\y", at("/x/y")},
      // A path the parser would turn into one that begins with "//".
      {"zelk://../..//evil.example/x", refused(LinkRefusal::outside_the_origin)},
      {"zelk://x/..//evil.example", refused(LinkRefusal::outside_the_origin)},
      {"zelk://%2e%2e/%2E%2e//evil.example", refused(LinkRefusal::outside_the_origin)},
      {"zelk://.\\.\\..\\\\evil.example", refused(LinkRefusal::outside_the_origin)},
      {"zelk://x/..\\/evil.example", refused(LinkRefusal::outside_the_origin)},
      // Not "<scheme>://".
      {"zelk:\\\\evil.example", refused(LinkRefusal::malformed)},
      {"zelk:/\\evil.example", refused(LinkRefusal::malformed)},
      {"zelk:/x", refused(LinkRefusal::malformed)},
      {"zelk:evil.example", refused(LinkRefusal::malformed)},
      {"zelk:", refused(LinkRefusal::malformed)},
      // Tabs and newlines, which the parser would drop, and the other control characters.
      {"zelk://x\t/y", refused(LinkRefusal::control_character)},
      {"zelk:/\t/evil.example", refused(LinkRefusal::control_character)},
      {"zelk://\n//evil.example", refused(LinkRefusal::control_character)},
      {"zelk://x\r\n", refused(LinkRefusal::control_character)},
      {std::string("zelk://x\0y", 10), refused(LinkRefusal::control_character)},
      {"zelk://\x7F", refused(LinkRefusal::control_character)},
      {"\x1Bzelk://x", refused(LinkRefusal::control_character)},
      {"https://" + app + "/\t", refused(LinkRefusal::control_character)},
      // Sizes.
      {"", refused(LinkRefusal::empty)},
      {"zelk://" + longest_path + "a", refused(LinkRefusal::too_long)},
      // Addresses of the window open as they are, in the parser's form.
      {"https://" + app + "/inbox?y=2#z", at("/inbox?y=2#z")},
      {"HTTPS://" + app + "./x", "https://" + app + "./x"},
      {"http://" + app + ":8080/x", "http://" + app + ":8080/x"},
      {"https://" + std::string(values::signin_host) + "/login",
       "https://" + std::string(values::signin_host) + "/login"},
      {"https://" + app, at("/")},
      // Addresses elsewhere, and what is no link at all.
      {"https://evil.example/", refused(LinkRefusal::foreign_address)},
      {"https://" + app + "@evil.example/", refused(LinkRefusal::foreign_address)},
      {"https://" + app + ".evil.example/", refused(LinkRefusal::foreign_address)},
      {"https://evil.example\\@" + app + "/", refused(LinkRefusal::foreign_address)},
      {"https:\\\\evil.example", refused(LinkRefusal::foreign_address)},
      {"http://127.0.0.1/", refused(LinkRefusal::foreign_address)},
      {"file:///etc/passwd", refused(LinkRefusal::not_a_link)},
      {"/home/user/page.html", refused(LinkRefusal::not_a_link)},
      {"C:\\Users\\page.html", refused(LinkRefusal::not_a_link)},
      {"--help", refused(LinkRefusal::not_a_link)},
      {"channels", refused(LinkRefusal::not_a_link)},
      {" zelk://x", refused(LinkRefusal::not_a_link)},
      {"zelkx://x", refused(LinkRefusal::not_a_link)},
      {"about:blank", refused(LinkRefusal::not_a_link)},
      {"data:text/html,<p>x", refused(LinkRefusal::not_a_link)},
      {"javascript:alert(1)", refused(LinkRefusal::not_a_link)},
      {"mailto:someone@example.com", refused(LinkRefusal::not_a_link)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(link_address(c.argument, app_url, "zelk"), c.expected);
  }
}

TEST(LinkAddress, TheOriginIsTheApplicationUrlsWithItsPortAndTheSchemeTheOneGiven) {
  EXPECT_EQ(link_address("zelk://x?y#z", "http://" + app + ":47110/app/", "zelk"), "http://" + app + ":47110/x?y#z");
  EXPECT_EQ(link_address("other://x", app_url, "other"), at("/x"));
  EXPECT_EQ(link_address("zelk://x", app_url, "other"), refused(LinkRefusal::not_a_link));
}

TEST(LinkChoice, TheFirstLinkOpensAndEveryOtherArgumentHasItsLine) {
  const std::vector<std::string> args = {"/usr/bin/zelk-desktop", "--flag",        "",
                                         "zelk://first",          "zelk://second", "https://evil.example/\"x\"",
                                         "zelk://a\x1B[2Jb"};
  const LinkChoice choice = choose_link(args, app_url, "zelk");
  EXPECT_EQ(choice.address, origin + "/first");
  EXPECT_EQ(choice.refusals, (std::vector<std::string>{
                                 "ZELK: ignoring \"--flag\": not a zelk:// link or an address of ZELK",
                                 "ZELK: ignoring an empty argument",
                                 "ZELK: ignoring \"zelk://second\": only the first link opens",
                                 "ZELK: ignoring \"https://evil.example/\\x22x\\x22\": not an address of ZELK",
                                 "ZELK: ignoring \"zelk://a\\x1b[2Jb\": it holds a control character",
                             }));

  EXPECT_EQ(choose_link(std::vector<std::string>{"zelk://argument-0-is-the-program"}, app_url, "zelk").address,
            std::nullopt);
  const LinkChoice none =
      choose_link(std::vector<std::string>{"zelk-desktop", "zelk:\\\\evil.example"}, app_url, "zelk");
  EXPECT_EQ(none.address, std::nullopt);
  EXPECT_EQ(none.refusals, std::vector<std::string>{"ZELK: ignoring \"zelk:\\x5c\\x5cevil.example\": a link reads "
                                                    "zelk://<path>"});
}

TEST(LinkChoice, ALongArgumentIsShownCutAndAnOversizedOneByItsSize) {
  const std::string long_one = "zelk://" + std::string(300, 'b') + "/../..//evil.example";
  const auto cut = choose_link(std::vector<std::string>{"p", long_one}, app_url, "zelk").refusals;
  EXPECT_EQ(cut, std::vector<std::string>{"ZELK: ignoring \"zelk://" + std::string(193, 'b') +
                                          "\"...: the link leads outside ZELK"});
  const auto oversized =
      choose_link(std::vector<std::string>{"p", std::string(MAX_LINK_SIZE + 1, 'x')}, app_url, "zelk");
  EXPECT_EQ(oversized.refusals, std::vector<std::string>{"ZELK: ignoring an argument of 8193 bytes: a link has at "
                                                         "most 8192"});
}

}  // namespace
}  // namespace zelk
