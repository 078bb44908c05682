// The project's own parser cases: what the conformance data leaves out and the navigation
// policy depends on (broken UTF-8, every number form of IPv4, IPv6 compression, credentials,
// the "/." of hostless paths, offsets after edits near the end of the buffer). Every input
// without base also goes through the scheme and host reading, which must agree.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/url/agreement.h"
#include "url/url.h"

namespace {

using zelk::url::HostType;
using zelk::url::parse;

struct HrefCase {
  std::string_view name;
  std::string input;
  std::optional<std::string> base;
  std::optional<std::string> href;  // nullopt: the parse fails
};

std::string describe(std::size_t index, std::string_view name, std::string_view input) {
  return "case " + std::to_string(index) + " (" + std::string(name) + ") input " + std::string(input);
}

// A failing case is reported and the next one checked, so that a run lists every failing case.
void check_hrefs(const std::vector<HrefCase>& cases) {
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const HrefCase& test = cases[index];
    SCOPED_TRACE(describe(index, test.name, test.input));
    std::optional<zelk::url::Url> base;
    if (test.base) {
      auto parsed_base = parse(*test.base);
      if (!parsed_base) {
        ADD_FAILURE() << "base " << *test.base << " does not parse";
        continue;
      }
      base = std::move(*parsed_base);
    } else {
      zelk::testing::expect_reading_agrees_with_parse(test.input);
    }
    auto parsed = parse(test.input, base ? &*base : nullptr);
    if (!test.href) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(parsed->href(), *test.href);
    // Whatever parses must serialise to a fixed point, and read as it parses.
    auto again = parse(parsed->href());
    if (!again) {
      ADD_FAILURE() << "the href " << parsed->href() << " does not parse";
      continue;
    }
    EXPECT_EQ(again->href(), parsed->href());
    zelk::testing::expect_reading_agrees_with_parse(parsed->href());
  }
}

TEST(UrlParser, BrokenUtf8IsReadAsReplacementCharacters) {
  check_hrefs({
      {"lone byte in path", "https://x/\xFF", {}, "https://x/%EF%BF%BD"},
      {"truncated in query", "https://x/?\xC3", {}, "https://x/?%EF%BF%BD"},
      {"encoded surrogate in fragment", "https://x/#\xED\xA0\x80", {}, "https://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"truncated four-byte in opaque path", "sc:\xF0\x9F\x98", {}, "sc:%EF%BF%BD"},
      {"overlong form", "https://x/\xC0\xAF", {}, "https://x/%EF%BF%BD%EF%BF%BD"},
      // Decoding comes before tab removal: the tab breaks the sequence.
      {"tab inside a sequence", "https://x/\xE2\t\x82\xAC", {}, "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"valid sequence kept", "https://x/\xE2\x82\xAC", {}, "https://x/%E2%82%AC"},
      {"broken byte in host", "https://\xFF.example/", {}, std::nullopt},
      {"percent-encoded broken byte in host", "https://%FF.example/", {}, std::nullopt},
  });
}

TEST(UrlParser, TrimmingAndTabRemoval) {
  check_hrefs({
      {"C0 and space around", std::string(" \x01\x1F https://x/ \x1F", 16), {}, "https://x/"},
      {"NUL at the ends", std::string("\0https://x/\0", 12), {}, "https://x/"},
      {"DEL is not trimmed", "https://x/\x7F", {}, "https://x/%7F"},
      {"NUL inside the path", std::string("https://x/a\0b", 13), {}, "https://x/a%00b"},
      {"tabs and newlines in scheme and host", "ht\ttp://app.zelk.\nexam\rple/", {}, "http://app.zelk.example/"},
      {"empty", "", {}, std::nullopt},
      {"only spaces", "   ", {}, std::nullopt},
      {"plain words", "app.zelk.example", {}, std::nullopt},
  });
}

TEST(UrlParser, Ports) {
  check_hrefs({
      {"highest", "http://x:65535/", {}, "http://x:65535/"},
      {"one past", "http://x:65536/", {}, std::nullopt},
      {"far past", "http://x:99999999999999999999999/", {}, std::nullopt},
      {"zero", "http://x:0/", {}, "http://x:0/"},
      {"default with leading zeros", "http://x:00080/", {}, "http://x/"},
      {"wss default", "wss://x:443/", {}, "wss://x/"},
      {"ftp default", "ftp://x:21/", {}, "ftp://x/"},
      {"other scheme's default", "https://x:80/", {}, "https://x:80/"},
      {"non-special keeps 80", "sc://x:80/", {}, "sc://x:80/"},
      {"empty port", "http://x:/", {}, "http://x/"},
      {"letter in port", "http://x:8a/", {}, std::nullopt},
      {"port without host", "http://:80/", {}, std::nullopt},
  });
}

TEST(UrlParser, Ipv4NumberForms) {
  check_hrefs({
      {"hex and short form", "http://0x7f.1/", {}, "http://127.0.0.1/"},
      {"octal", "http://017700000001/", {}, "http://127.0.0.1/"},
      {"one number", "http://4294967295/", {}, "http://255.255.255.255/"},
      {"one number overflow", "http://4294967296/", {}, std::nullopt},
      {"hex overflow", "http://0x100000000/", {}, std::nullopt},
      {"huge hex", "http://0xffffffffffffffffffffffffffffffff/", {}, std::nullopt},
      {"huge decimal", "http://99999999999999999999999999999999/", {}, std::nullopt},
      {"long zero padding", "http://0x0000000000000000000000000000000000000001/", {}, "http://0.0.0.1/"},
      {"three parts", "http://1.2.65535/", {}, "http://1.2.255.255/"},
      {"three parts overflow", "http://1.2.65536/", {}, std::nullopt},
      {"part over 255", "http://1.256.3.4/", {}, std::nullopt},
      {"five parts", "http://1.2.3.4.5/", {}, std::nullopt},
      {"one trailing dot", "http://1.2.3.4./", {}, "http://1.2.3.4/"},
      {"two trailing dots make a domain", "http://1.2.3.4../", {}, "http://1.2.3.4../"},
      {"bare 0x", "http://0x/", {}, "http://0.0.0.0/"},
      {"name ending in 0x", "http://foo.0x/", {}, std::nullopt},
      {"name ending in digits", "http://example.255/", {}, std::nullopt},
      {"bad octal digit", "http://08/", {}, std::nullopt},
      {"number first, name last", "http://09.example/", {}, "http://09.example/"},
      {"percent-encoded number", "http://%31%32%37.0.0.1/", {}, "http://127.0.0.1/"},
      {"not for other schemes", "sc://1.2.3.4/", {}, "sc://1.2.3.4/"},
  });
}

TEST(UrlParser, Ipv6Compression) {
  check_hrefs({
      {"all zero", "http://[0:0:0:0:0:0:0:0]/", {}, "http://[::]/"},
      {"longest run wins", "http://[0:0:1:0:0:0:0:1]/", {}, "http://[0:0:1::1]/"},
      {"first of equal runs", "http://[1:0:0:2:0:0:3:4]/", {}, "http://[1::2:0:0:3:4]/"},
      {"single zero stays", "http://[1:0:2:3:4:5:6:7]/", {}, "http://[1:0:2:3:4:5:6:7]/"},
      {"trailing run", "http://[1:2:3:4:5:0:0:0]/", {}, "http://[1:2:3:4:5::]/"},
      {"lowercase, leading zeros dropped", "http://[ABCD:00EF::0001]/", {}, "http://[abcd:ef::1]/"},
      {"embedded IPv4", "http://[::ffff:1.2.3.4]/", {}, "http://[::ffff:102:304]/"},
      {"with port", "http://[::1]:8080/", {}, "http://[::1]:8080/"},
      {"nine pieces", "http://[1:2:3:4:5:6:7:8:9]/", {}, std::nullopt},
      {"two compressions", "http://[::1::]/", {}, std::nullopt},
      {"trailing colon", "http://[1::2:]/", {}, std::nullopt},
      {"too few pieces", "http://[1:2:3]/", {}, std::nullopt},
      {"IPv4 part with leading zero", "http://[::1.2.3.04]/", {}, std::nullopt},
      {"IPv4 part too short", "http://[::1.2.3]/", {}, std::nullopt},
      {"percent-encoded", "http://[::%31]/", {}, std::nullopt},
      {"unclosed", "http://[::1/", {}, std::nullopt},
      {"zone id", "http://[fe80::1%25eth0]/", {}, std::nullopt},
      {"in an opaque host's place", "sc://[::1]/", {}, "sc://[::1]/"},
  });
}

TEST(UrlParser, Credentials) {
  check_hrefs({
      {"second @ and : go to the password", "http://a:b@c:d@host/", {}, "http://a:b%40c%3Ad@host/"},
      {"@ in the username", "http://a@b@host/", {}, "http://a%40b@host/"},
      {"both empty", "http://:@host/", {}, "http://host/"},
      {"empty username", "http://:p@host/", {}, "http://:p@host/"},
      {"empty password", "http://u:@host/", {}, "http://u@host/"},
      {"no host after @", "http://u@/", {}, std::nullopt},
      {"encoded", "http://user name:p\xC3\xA4ss@host/", {}, "http://user%20name:p%C3%A4ss@host/"},
      {"non-special", "sc://u:p@host/", {}, "sc://u:p@host/"},
  });
}

TEST(UrlParser, PathSegments) {
  check_hrefs({
      {"encoded double dot", "http://x/a/%2e%2E/b", {}, "http://x/b"},
      {"mixed double dot at end", "http://x/a/.%2e", {}, "http://x/"},
      {"encoded single dot", "http://x/a/%2e/b", {}, "http://x/a/b"},
      {"single dot at end", "http://x/a/%2E", {}, "http://x/a/"},
      {"above the root", "sc://x/a/../../..", {}, "sc://x/"},
      {"hostless above the root", "sc:/a/../../b", {}, "sc:/b"},
      {"backslashes in special", "https:\\\\x\\a\\..\\b", {}, "https://x/b"},
      {"backslashes kept in non-special", "sc://x/a\\..\\b", {}, "sc://x/a\\..\\b"},
      {"path encode set", "http://x/`{}^ \"<>", {}, "http://x/%60%7B%7D%5E%20%22%3C%3E"},
      {"dot segments between long ones", "http://x/aaaa/./bbbb/../cccc/dddd/", {}, "http://x/aaaa/cccc/dddd/"},
      {"empty segments kept", "http://x/a//b///", {}, "http://x/a//b///"},
      {"dot segment after an encoded byte", "http://x/a%20b/../c", {}, "http://x/c"},
  });
}

TEST(UrlParser, HostlessPathsKeepTheirDotPrefix) {
  check_hrefs({
      {"parsed as is", "web+demo:/.//not-a-host/?q#f", {}, "web+demo:/.//not-a-host/?q#f"},
      {"made by dot segments", "web+demo:/a/..//not-a-host/", {}, "web+demo:/.//not-a-host/"},
      {"relative keeps it", "r", "sc:/.//p/q", "sc:/.//p/r"},
      {"relative up to the empty segment", "..", "sc:/.//p/q", "sc:/.//"},
      {"relative drops it", "/x", "sc:/.//p/q", "sc:/x"},
      {"relative query", "?z", "sc:/.//p/q", "sc:/.//p/q?z"},
  });
}

TEST(UrlParser, WindowsDriveLetters) {
  check_hrefs({
      {"pipe becomes colon", "file:///C|/x", {}, "file:///C:/x"},
      {"drive letter in host place", "file://C:/x", {}, "file:///C:/x"},
      {"drive letter survives dot segments", "file:c:\\foo\\..\\..\\bar", {}, "file:///c:/bar"},
      {"localhost is the empty host", "file://LOCALHOST/x", {}, "file:///x"},
      {"host kept", "file://server/share", {}, "file://server/share"},
      {"drive letter only as the first segment", "file:///a/C|/x", {}, "file:///a/C|/x"},
      {"base drive letter carried", "/d", "file:///C:/a/b", "file:///C:/d"},
      {"new drive letter replaces the base path", "D|/x", "file:///C:/a", "file:///D:/x"},
      {"query from the base", "", "file:///C:/a?q", "file:///C:/a?q"},
  });
}

TEST(UrlParser, OpaquePathsQueriesAndFragments) {
  check_hrefs({
      {"javascript", "javascript:alert(1)", {}, "javascript:alert(1)"},
      {"space before letter", "sc:a b?c", {}, "sc:a b?c"},
      {"space before query", "sc:a ?c", {}, "sc:a%20?c"},
      {"space before fragment after tab removal", "sc:a \t#f", {}, "sc:a%20#f"},
      {"data keeps markup", "data:text/html,<b>x</b>", {}, "data:text/html,<b>x</b>"},
      {"mailto query", "mailto:a@b.example?subject=Hi there", {}, "mailto:a@b.example?subject=Hi%20there"},
      {"special query encodes quote", "http://x/?a'b", {}, "http://x/?a%27b"},
      {"non-special query keeps quote", "sc://x/?a'b", {}, "sc://x/?a'b"},
      {"query keeps backtick", "http://x/?`", {}, "http://x/?`"},
      {"fragment encodes backtick", "http://x/#a`b", {}, "http://x/#a%60b"},
      {"fragment keeps #", "http://x/#a#b", {}, "http://x/#a#b"},
      {"fragment on opaque base", "#f", "sc:opaque?q", "sc:opaque?q#f"},
      {"anything else on opaque base", "x", "sc:opaque", std::nullopt},
  });
}

TEST(UrlParser, Domains) {
  check_hrefs({
      {"capitals and trailing dot", "HTTPS://APP.ZELK.EXAMPLE./", {}, "https://app.zelk.example./"},
      {"international",
       "https://B\xC3\x9C"
       "CHER.de/",
       {},
       "https://xn--bcher-kva.de/"},
      {"percent-encoded international", "https://b%C3%BCcher.de/", {}, "https://xn--bcher-kva.de/"},
      {"raw and encoded bytes of one character", "https://\xC3%A9.example/", {}, std::nullopt},
      {"the encoded bytes alone", "https://%C3%A9.example/", {}, "https://xn--9ca.example/"},
      {"percent-encoded ASCII", "https://ex%41mple.com/", {}, "https://example.com/"},
      {"ASCII punycode is only lowercased", "https://XN--A.com/", {}, "https://xn--a.com/"},
      {"encoded slash", "https://a%2Fb/", {}, std::nullopt},
      {"encoded percent", "https://a%25b/", {}, std::nullopt},
      {"encoded NUL", "https://a%00b/", {}, std::nullopt},
      {"space", "https://a b/", {}, std::nullopt},
      {"caret", "https://a^b/", {}, std::nullopt},
      {"ideographic full stop",
       "https://a\xE3\x80\x82"
       "b/",
       {},
       "https://a.b/"},
      {"opaque host encoded", "sc://\xC3\xB1/", {}, "sc://%C3%B1/"},
      {"opaque host keeps case", "sc://EXAMPLE/", {}, "sc://EXAMPLE/"},
      {"empty host, non-special", "sc://", {}, "sc://"},
      {"empty host, special", "https:///", {}, std::nullopt},
  });
}

TEST(UrlParser, RelativeToAFullBase) {
  const std::string base = "https://u:p@h:8443/a/b?q#f";
  check_hrefs({
      {"segment", "c", base, "https://u:p@h:8443/a/c"},
      {"query", "?z", base, "https://u:p@h:8443/a/b?z"},
      {"fragment", "#g", base, "https://u:p@h:8443/a/b?q#g"},
      {"empty", "", base, "https://u:p@h:8443/a/b?q"},
      {"network path", "//other/x", base, "https://other/x"},
      {"absolute path", "/x", base, "https://u:p@h:8443/x"},
      {"backslash path", "\\x", base, "https://u:p@h:8443/x"},
      {"same scheme without slashes", "https:y", base, "https://u:p@h:8443/a/y"},
      {"other special scheme", "http:y", base, "http://y/"},
      {"absolute URL ignores the base", "sc:z", base, "sc:z"},
  });
}

// The getters read the offsets; these inputs move them (an edited password, a port, a query
// after dot segments, the inserted "/.").
TEST(UrlParser, GettersReadTheComponents) {
  struct Case {
    std::string input;
    std::string_view protocol, username, password, host, hostname, port, pathname, search, hash;
    HostType host_type;
  };
  const std::vector<Case> cases = {
      {"HTTPS://u:@APP.zelk.example:8443/a/../b?x=1#top", "https:", "u", "", "app.zelk.example:8443",
       "app.zelk.example", "8443", "/b", "?x=1", "#top", HostType::domain},
      {"http://:p@[::1]:80/?#", "http:", "", "p", "[::1]", "[::1]", "", "/", "", "", HostType::ipv6},
      {"http://0x7f.1:81", "http:", "", "", "127.0.0.1:81", "127.0.0.1", "81", "/", "", "", HostType::ipv4},
      {"web+demo:/.//h/p?q#f", "web+demo:", "", "", "", "", "", "//h/p", "?q", "#f", HostType::none},
      {"mailto:a@b.example?s", "mailto:", "", "", "", "", "", "a@b.example", "?s", "", HostType::none},
      {"sc://h", "sc:", "", "", "h", "h", "", "", "", "", HostType::opaque},
      {"sc://", "sc:", "", "", "", "", "", "", "", "", HostType::empty},
      {"file:///x", "file:", "", "", "", "", "", "/x", "", "", HostType::empty},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    SCOPED_TRACE(describe(index, "getters", test.input));
    zelk::testing::expect_reading_agrees_with_parse(test.input);
    auto url = parse(test.input);
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(url->protocol(), test.protocol);
    EXPECT_EQ(url->username(), test.username);
    EXPECT_EQ(url->password(), test.password);
    EXPECT_EQ(url->host(), test.host);
    EXPECT_EQ(url->hostname(), test.hostname);
    EXPECT_EQ(url->port(), test.port);
    EXPECT_EQ(url->pathname(), test.pathname);
    EXPECT_EQ(url->search(), test.search);
    EXPECT_EQ(url->hash(), test.hash);
    EXPECT_EQ(url->host_type(), test.host_type);
  }
}

TEST(UrlParser, SchemeFacts) {
  auto https = parse("https://x:8443/");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(https->scheme(), "https");
  EXPECT_TRUE(https->is_special());
  EXPECT_EQ(https->port_number(), 8443);
  auto opaque = parse("sc:x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->port_number(), std::nullopt);

  EXPECT_EQ(zelk::url::default_port("http"), 80);
  EXPECT_EQ(zelk::url::default_port("https"), 443);
  EXPECT_EQ(zelk::url::default_port("ws"), 80);
  EXPECT_EQ(zelk::url::default_port("wss"), 443);
  EXPECT_EQ(zelk::url::default_port("ftp"), 21);
  EXPECT_EQ(zelk::url::default_port("file"), std::nullopt);
  EXPECT_EQ(zelk::url::default_port("HTTP"), std::nullopt);
}

// What the scheme and host reading does on its own: it cleans only the authority, repairs
// broken UTF-8 before removing tabs, and keeps long hosts and schemes whole past its buffers.
TEST(UrlParser, SchemeAndHostReading) {
  struct Case {
    std::string_view name;
    std::string input;
    std::optional<std::string> hostname;  // nullopt: the reading fails
  };
  const std::string long_label(300, 'a');
  const std::vector<Case> cases = {
      {"tabs and newlines in every part read", "h\tttps:/\n/u\t:p\r@ex\tample.com:4\t43\\x", "example.com"},
      {"tab between the two slashes of an opaque authority", "sc:/\t/h:1/", "h"},
      {"tab inside a sequence in the host", "https://\xC3\t\xA9.example/", std::nullopt},
      {"broken byte in an opaque host",
       "sc://a\xFF"
       "b/",
       "a%EF%BF%BDb"},
      {"broken byte in the userinfo only", "https://\xFF@example.com/", "example.com"},
      {"backslash ends a special authority", "https://evil.example\\@example.com/", "evil.example"},
      {"backslash is a host byte elsewhere", "sc://a\\b/", std::nullopt},
      {"@ inside brackets still ends the userinfo", "http://[::1@x]/", std::nullopt},
      {"colon inside brackets", "http://[::1]:8080/", "[::1]"},
      {"colon after a closing bracket", "http://[::1]x:80/", std::nullopt},
      {"userinfo with a colon, then a port", "http://u:p@h:81/", "h"},
      {"only tabs after the @", "http://u@\t\t/", std::nullopt},
      {"tab in the port", "http://h:8\t1/", "h"},
      {"nothing after the authority is read", "http://h/\xFF%zz?\x01#\t", "h"},
      {"a host past the in-place buffer", "https://" + long_label + ".Example/", long_label + ".example"},
      {"an encoded host past it", "https://%41" + long_label + "/", "a" + long_label},
      {"a scheme past it", "web+" + long_label + "://h/", "h"},
      {"file host with a tab", "file://ser\tver/share", "server"},
      {"file drive letter after backslashes", "file:\\\\C|\\x", ""},
      {"file localhost in capitals", "FILE://LocalHost/x", ""},
      {"file host that fails", "file://a b/", std::nullopt},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    SCOPED_TRACE(describe(index, test.name, test.input));
    zelk::testing::expect_reading_agrees_with_parse(test.input);
    auto read = zelk::url::parse_scheme_and_host(test.input);
    if (!test.hostname) {
      EXPECT_FALSE(read.has_value()) << "read host " << read->hostname();
    } else if (!read) {
      ADD_FAILURE() << "the reading fails";
    } else {
      EXPECT_EQ(read->hostname(), *test.hostname);
    }
  }
}

TEST(UrlParser, LongInputParsesWithoutRecursion) {
  std::string input = "https://x/";
  input.append(1 << 20, 'a');
  input += "/../b";
  auto url = parse(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://x/b");
}

}  // namespace
