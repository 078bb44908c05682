/*
 * Builds the application context in a program configured for a different host and checks that the
 * policy's connect-src and the one window's address both carry that host, with the other
 * directives still spelled out.
 */
#include <gtest/gtest.h>

#include "app/context.h"

namespace zelk {
namespace {

// Configured with ZELK_APP_HOST=zelk.other.example.
TEST(OtherHostConfiguration, PolicyAndWindowFollowTheHost) {
  auto context = build_application_context();
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->config.security.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
            "connect-src https://zelk.other.example");
  ASSERT_EQ(context->config.windows.size(), 1u);
  EXPECT_EQ(context->config.windows[0].url.text, "https://zelk.other.example/app/");
}

}  // namespace
}  // namespace zelk
