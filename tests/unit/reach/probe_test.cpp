/*
 * Checks the probe step by step, from a URL to a yes or no, without real sockets. The URL yields a
 * host and a port, the host is either read as an IP literal or given to the resolver, and the
 * resulting addresses are tried in turn until one accepts. Each step has a table of its own, and
 * the last tests run the whole chain. The fake socket layer knows only the names and accepting
 * addresses a test sets, and it records lookups and connects, so a test can also prove that
 * something was not asked.
 */
#include "reach/probe.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "reach/fake_socket_layer.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::FakeSocketLayer;
using testing::ipv4;
using testing::ipv6;

TEST(ProbePort, ExplicitPortThenSchemeDefaultThen443) {
  struct Case {
    std::string_view scheme;
    std::optional<std::uint16_t> explicit_port;
    std::uint16_t expected;
  };
  // An explicit port wins even where it contradicts the scheme, as with https and 80. A scheme
  // without a known default, the empty one included, falls back to 443.
  const Case cases[] = {
      {"https", std::nullopt, 443},  {"http", std::nullopt, 80},
      {"ws", std::nullopt, 80},      {"wss", std::nullopt, 443},
      {"ftp", std::nullopt, 21},     {"file", std::nullopt, 443},
      {"gopher", std::nullopt, 443}, {"", std::nullopt, 443},
      {"http", 8080, 8080},          {"https", 80, 80},
      {"ftp", 2121, 2121},           {"unknown", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + (c.explicit_port ? std::to_string(*c.explicit_port) : "-"));
    EXPECT_EQ(probe_port(c.scheme, c.explicit_port), c.expected);
  }
}

TEST(ProbeTarget, HostAsSerialisedAndThePortToTry) {
  struct Case {
    const char* url;
    std::optional<ProbeTarget> expected;
  };
  // The host is expected as the URL parser writes it: lower case, Unicode names in their xn--
  // form, IPv6 shortened and in brackets. In "0x7f.1" the hexadecimal 7f is 127 and the last part
  // fills the three remaining bytes, which gives 127.0.0.1. Port 99999 exceeds the 65535 a port
  // can hold. The file URL is well formed but has an empty host, so there is nothing to connect
  // to.
  const Case cases[] = {
      {"https://app.zelk.example/app/", ProbeTarget{"app.zelk.example", 443}},
      {"https://App.ZELK.Example:8443/app/", ProbeTarget{"app.zelk.example", 8443}},
      {"https://app.zelk.example:443/app/", ProbeTarget{"app.zelk.example", 443}},
      {"http://app.zelk.example/app/", ProbeTarget{"app.zelk.example", 80}},
      {"http://app.zelk.example:443/", ProbeTarget{"app.zelk.example", 443}},
      {"http://localhost:47110/app/", ProbeTarget{"localhost", 47110}},
      {"ws://app.zelk.example/", ProbeTarget{"app.zelk.example", 80}},
      {"wss://app.zelk.example/", ProbeTarget{"app.zelk.example", 443}},
      {"ftp://files.zelk.example/", ProbeTarget{"files.zelk.example", 21}},
      {"ftp://files.zelk.example:2121/", ProbeTarget{"files.zelk.example", 2121}},
      {"gopher://app.zelk.example/", ProbeTarget{"app.zelk.example", 443}},
      {"zelk://app.zelk.example:7/x", ProbeTarget{"app.zelk.example", 7}},
      {"http://127.0.0.1:8080/", ProbeTarget{"127.0.0.1", 8080}},
      {"http://0x7f.1/", ProbeTarget{"127.0.0.1", 80}},
      {"https://[::1]/", ProbeTarget{"[::1]", 443}},
      {"http://[0:0:0::1]:81/", ProbeTarget{"[::1]", 81}},
      {"https://xn--mnchen-3ya.example/", ProbeTarget{"xn--mnchen-3ya.example", 443}},
      {"https://m\xc3\xbcnchen.example/", ProbeTarget{"xn--mnchen-3ya.example", 443}},
      // Does not parse, or names no machine.
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"/app/", std::nullopt},
      {"https://", std::nullopt},
      {"https://app.zelk.example:99999/", std::nullopt},
      {"https://exa mple/", std::nullopt},
      {"mailto:someone@zelk.example", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///etc/hosts", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto target = probe_target(c.url);
    // Stops the test on a mismatch, so that the expected value is read only when it exists.
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (target) {
      EXPECT_EQ(target->host, c.expected->host);
      EXPECT_EQ(target->port, c.expected->port);
    }
  }
}

TEST(ProbeLiteral, DottedIpv4AndTextualIpv6) {
  struct Case {
    const char* host;
    std::optional<SocketAddress> expected;
  };
  const Case cases[] = {
      {"127.0.0.1", ipv4(127, 0, 0, 1)},
      {"0.0.0.0", ipv4(0, 0, 0, 0)},
      {"255.255.255.255", ipv4(255, 255, 255, 255)},
      {"192.0.2.10", ipv4(192, 0, 2, 10)},
      {"[::1]", ipv6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"::1", ipv6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"[::]", ipv6({0, 0, 0, 0, 0, 0, 0, 0})},
      {"[1::]", ipv6({1, 0, 0, 0, 0, 0, 0, 0})},
      {"[1::2]", ipv6({1, 0, 0, 0, 0, 0, 0, 2})},
      {"[1:2:3:4:5:6::8]", ipv6({1, 2, 3, 4, 5, 6, 0, 8})},
      {"[1:2:3:4:5:6:7:8]", ipv6({1, 2, 3, 4, 5, 6, 7, 8})},
      {"[2001:db8::8:800:200c:417a]", ipv6({0x2001, 0xdb8, 0, 0, 0x8, 0x800, 0x200c, 0x417a})},
      {"[FE80::ABCD]", ipv6({0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd})},
      {"[::ffff:192.0.2.1]", ipv6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201})},
      {"[1:2:3:4:5:6:1.2.3.4]", ipv6({1, 2, 3, 4, 5, 6, 0x0102, 0x0304})},
      // Neither.
      {"", std::nullopt},
      {"app.zelk.example", std::nullopt},
      {"localhost", std::nullopt},
      {"cafe", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.1234", std::nullopt},
      {"1..3.4", std::nullopt},
      {"[]", std::nullopt},
      {"[::1", std::nullopt},
      {"[:1]", std::nullopt},
      {"[1:]", std::nullopt},
      {"[1::2::3]", std::nullopt},
      {"[12345::]", std::nullopt},
      {"[g::]", std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"[1:2:3:4:5:6:7::8]", std::nullopt},
      {"[::1.2.3]", std::nullopt},
      {"[::1.2.3.256]", std::nullopt},
      {"[::1.2.3.04]", std::nullopt},
      {"[1:2:3:4:5:6:7:1.2.3.4]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto address = parse_ip_literal(c.host);
    // Checks presence first, since both sides are dereferenced below.
    ASSERT_EQ(address.has_value(), c.expected.has_value());
    if (address) {
      EXPECT_EQ(*address, *c.expected);
    }
  }
}

TEST(ProbeAddresses, LiteralsAreNotResolvedNamesAreInResolverOrder) {
  SocketAddress scoped = ipv6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
  // Neither field is zero, so the comparison fails if setting the port loses the scope or the flow
  // information a resolver returned.
  scoped.scope_id = 3;
  scoped.flow_info = 7;
  struct Case {
    const char* name;
    ProbeTarget target;
    // Empty where the resolver must not be asked at all.
    std::vector<std::string> expected_resolved;
    std::vector<SocketAddress> expected;
  };
  // Works on a copy, so the address given to the fake resolver keeps its own port.
  auto with_port = [](SocketAddress address, std::uint16_t port) {
    address.port = port;
    return address;
  };
  // The last row gives its length, 13: eleven characters of "two.example", a NUL and an x. Cut at
  // the NUL it would be a name the resolver knows, so it must be refused before the lookup.
  const Case cases[] = {
      {"IPv4 literal", {"192.0.2.10", 8443}, {}, {ipv4(192, 0, 2, 10, 8443)}},
      {"IPv6 literal", {"[2001:db8::1]", 443}, {}, {ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 443)}},
      {"name",
       {"two.example", 443},
       {"two.example"},
       {with_port(scoped, 443), ipv4(192, 0, 2, 1, 443), ipv4(192, 0, 2, 2, 443)}},
      {"name the resolver does not know", {"unknown.example", 443}, {"unknown.example"}, {}},
      {"name with no addresses", {"empty.example", 443}, {"empty.example"}, {}},
      {"name holding a NUL", {std::string("two.example\0x", 13), 443}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocketLayer sockets;
    sockets.names["two.example"] = std::vector{scoped, ipv4(192, 0, 2, 1), ipv4(192, 0, 2, 2)};
    // A known name with an empty list, unlike a name missing from the table. Both must give no
    // addresses.
    sockets.names["empty.example"] = std::vector<SocketAddress>{};
    EXPECT_EQ(probe_addresses(c.target, sockets), c.expected);
    EXPECT_EQ(sockets.resolved(), c.expected_resolved);
    // Collecting addresses must not open a connection.
    EXPECT_TRUE(sockets.connected().empty());
  }
}

TEST(RunProbe, TriesAddressesInOrderUntilOneAccepts) {
  const auto a = ipv4(192, 0, 2, 1, 443);
  const auto b = ipv4(192, 0, 2, 2, 443);
  const auto c3 = ipv4(192, 0, 2, 3, 443);
  struct Case {
    const char* name;
    std::vector<SocketAddress> accepting;
    bool expected;
    std::vector<SocketAddress> expected_tried;
  };
  // In the second row the third address would accept too, but it is missing from the expected
  // attempts because the probe stops at the first success.
  const Case cases[] = {
      {"first accepts", {a}, true, {a}},
      {"second accepts", {b, c3}, true, {a, b}},
      {"last accepts", {c3}, true, {a, b, c3}},
      {"none accepts", {}, false, {a, b, c3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocketLayer sockets;
    // Listed without a port. The attempts are expected with 443, which comes from the https
    // scheme.
    sockets.names["three.example"] = std::vector{ipv4(192, 0, 2, 1), ipv4(192, 0, 2, 2), ipv4(192, 0, 2, 3)};
    sockets.accepting = c.accepting;
    EXPECT_EQ(run_probe("https://three.example/app/", sockets, 1234ms), c.expected);
    EXPECT_EQ(sockets.connected(), c.expected_tried);
    for (const auto timeout : sockets.timeouts()) {
      // Every address gets the full time-out; it is not shared out among them.
      EXPECT_EQ(timeout, 1234ms);
    }
  }
}

TEST(RunProbe, FailsWithoutTouchingTheNetworkWhenThereIsNoTarget) {
  // The fourth entry looks like an address but has no scheme, so it does not parse as a URL.
  const char* cases[] = {"", "not a url", "https://", "app.zelk.example/app/", "about:blank", "mailto:a@b.example"};
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    FakeSocketLayer sockets;
    EXPECT_FALSE(run_probe(url, sockets, PROBE_CONNECT_TIMEOUT));
    // The probe gives up before the lookup, so a bad URL costs no resolver query.
    EXPECT_TRUE(sockets.resolved().empty());
    EXPECT_TRUE(sockets.connected().empty());
  }
}

TEST(RunProbe, FailsWhenTheResolverDoesOrGivesNothing) {
  const char* cases[] = {"https://unknown.example/", "https://empty.example/"};
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    FakeSocketLayer sockets;
    sockets.names["empty.example"] = std::vector<SocketAddress>{};
    EXPECT_FALSE(run_probe(url, sockets, PROBE_CONNECT_TIMEOUT));
    // The name is asked for exactly once: an empty or failed lookup is final and is not retried.
    EXPECT_EQ(sockets.resolved().size(), 1u);
    EXPECT_TRUE(sockets.connected().empty());
  }
}

}  // namespace
}  // namespace zelk
