// The scheme and host reading held against the full parse of the same input (without base):
// both fail, or both give the same scheme, host type, host and port. Reported with EXPECT, so
// that a table goes on past a disagreement and lists every one.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "url/url.h"

namespace zelk::testing {

inline void expect_reading_agrees_with_parse(std::string_view input) {
  auto url = url::parse(input);
  auto read = url::parse_scheme_and_host(input);
  if (read.has_value() != url.has_value()) {
    ADD_FAILURE() << (url ? "the reading fails where the parse gives " : "the reading succeeds where the parse fails")
                  << (url ? url->href() : "");
    return;
  }
  if (!url) {
    return;
  }
  EXPECT_EQ(read->scheme(), url->scheme());
  EXPECT_EQ(static_cast<int>(read->host_type()), static_cast<int>(url->host_type())) << "host type";
  EXPECT_EQ(read->hostname(), url->hostname());
  EXPECT_EQ(read->port_number(), url->port_number());
}

}  // namespace zelk::testing
