#include <gtest/gtest.h>

#include <typeinfo>

#include "app/facilities.h"
#include "instance/instance.h"
#include "shell/opener.h"
#include "state/window_state.h"

namespace zelk {
namespace {

TEST(StartupSequence, RegistersTheFacilitiesInTheirFixedOrderWithTheirSettings) {
  const auto registered = startup_facilities({"/usr/bin/zelk-desktop"});
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_NE(dynamic_cast<SingleInstanceFacility*>(registered[0].get()), nullptr);
  auto* state = dynamic_cast<WindowStateFacility*>(registered[1].get());
  ASSERT_NE(state, nullptr);
  EXPECT_NE(dynamic_cast<ExternalOpenerFacility*>(registered[2].get()), nullptr);

  const WindowStateSettings& settings = state->settings();
  EXPECT_EQ(static_cast<std::uint32_t>(settings.mask), 55u);
  EXPECT_EQ(settings.skip_list, std::vector<std::string>{"main"});
  EXPECT_TRUE(settings.deny_list.empty());
  EXPECT_EQ(settings.file_name, ".window-state.json");
}

}  // namespace
}  // namespace zelk
