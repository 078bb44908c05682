#include <gtest/gtest.h>

#include <typeinfo>

#include "app/facilities.h"
#include "instance/instance.h"
#include "shell/opener.h"
#include "state/window_state.h"

namespace zelk {
namespace {

class RecordingShell : public Shell {
 public:
  std::vector<std::unique_ptr<Facility>> registered;
  void register_facility(std::unique_ptr<Facility> facility) override { registered.push_back(std::move(facility)); }
  Result<AppHandle> build(ApplicationContext) override { return fail("not built"); }
  int run(std::move_only_function<void(const AppHandle&)>) override { return 1; }
};

TEST(StartupSequence, RegistersTheFacilitiesInTheirFixedOrderWithTheirSettings) {
  RecordingShell shell;
  register_facilities(shell, {"/usr/bin/zelk-desktop"});
  ASSERT_EQ(shell.registered.size(), 3u);
  EXPECT_NE(dynamic_cast<SingleInstanceFacility*>(shell.registered[0].get()), nullptr);
  auto* state = dynamic_cast<WindowStateFacility*>(shell.registered[1].get());
  ASSERT_NE(state, nullptr);
  EXPECT_NE(dynamic_cast<ExternalOpenerFacility*>(shell.registered[2].get()), nullptr);

  const WindowStateSettings& settings = state->settings();
  EXPECT_EQ(static_cast<std::uint32_t>(settings.mask), 55u);
  EXPECT_EQ(settings.skip_list, std::vector<std::string>{"main"});
  EXPECT_TRUE(settings.deny_list.empty());
  EXPECT_EQ(settings.file_name, ".window-state.json");
}

}  // namespace
}  // namespace zelk
