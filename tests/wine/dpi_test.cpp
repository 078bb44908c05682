// Monitors above 96 DPI, in a prefix of this test's own (the suite's fixture zelk_wine_dpi): Wine
// gives every monitor the DPI of the registry's LogPixels, read when a process starts, so each
// case sets it and runs this program again, as a child that checks that DPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "shell/shell.h"
#include "state/window_state.h"

namespace zelk {
namespace {

constexpr const char* DPI_VARIABLE = "ZELK_TEST_DPI";
constexpr const char* SCALE_VARIABLE = "ZELK_TEST_SCALE";

WindowEntry main_entry() {
  WindowEntry e;
  e.label = "main";
  e.options.title = "ZELK";
  e.options.width = 400;
  e.options.height = 300;
  e.options.center = true;
  e.options.visible = false;
  return e;
}

// One shell with one window, on a thread of its own (its UI thread).
void with_window(const std::function<void(Window&)>& body) {
  std::thread([&] {
    auto shell = create_shell();
    ApplicationContext context;
    context.config.identifier = "example.zelk.wine.dpi." + std::to_string(GetCurrentProcessId());
    auto app = shell->build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;
    auto window = (*app)->create_window(main_entry());
    ASSERT_TRUE(window) << window.error().message;
    body(**window);
  }).join();
}

// ---- In the child, at the DPI its parent set ------------------------------------------------------

// Whether a saved place whose title bar area lies on the monitor for only `visible` physical
// pixels, at its right edge, is applied.
bool place_applied(Window& window, const MonitorArea& monitor, std::int32_t visible) {
  WindowSnapshot saved;
  saved.width = 400;
  saved.height = 300;
  saved.x = saved.prev_x = monitor.position.x + static_cast<std::int32_t>(monitor.size.width) - visible;
  saved.y = saved.prev_y = monitor.position.y;
  EXPECT_TRUE(apply_snapshot(window, StateMask::position, saved));
  auto now = window.outer_position();
  return now && *now == PhysicalPosition{saved.x, saved.y};
}

TEST(Win32MonitorScaleAtTheParentsDpi, EveryMonitorHasTheScaleAndTheTitleAreaIsMeasuredWithIt) {
  const char* dpi = std::getenv(DPI_VARIABLE);
  const char* scale_text = std::getenv(SCALE_VARIABLE);
  if (dpi == nullptr || scale_text == nullptr) {
    GTEST_SKIP() << "run by Win32MonitorScale, at the DPI it sets";
  }
  const auto scale = static_cast<std::uint32_t>(std::strtoul(scale_text, nullptr, 10));
  ASSERT_EQ(GetDpiForSystem(), std::strtoul(dpi, nullptr, 10)) << "Wine did not take the prefix's LogPixels";
  with_window([&](Window& window) {
    auto monitors = window.monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());
    for (const MonitorArea& monitor : *monitors) {
      EXPECT_EQ(monitor.scale, scale);
    }
    const auto needed = static_cast<std::int32_t>(TITLE_AREA_WIDTH * scale);
    EXPECT_FALSE(place_applied(window, monitors->front(), needed - 1)) << "at scale " << scale;
    EXPECT_TRUE(place_applied(window, monitors->front(), needed)) << "at scale " << scale;
  });
}

// ---- In the parent --------------------------------------------------------------------------------

// Runs this program's child test with `dpi` in the prefix's registry; its exit code.
long child_at(DWORD dpi, std::uint32_t scale) {
  if (RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi) !=
      ERROR_SUCCESS) {
    return -2;
  }
  SetEnvironmentVariableW(win32::widen(DPI_VARIABLE).c_str(), std::to_wstring(dpi).c_str());
  SetEnvironmentVariableW(win32::widen(SCALE_VARIABLE).c_str(), std::to_wstring(scale).c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32MonitorScaleAtTheParentsDpi.*";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(win32::widen(DPI_VARIABLE).c_str(), nullptr);
  SetEnvironmentVariableW(win32::widen(SCALE_VARIABLE).c_str(), nullptr);
  if (!started) {
    return -3;
  }
  CloseHandle(info.hThread);
  const win32::UniqueHandle process(info.hProcess);
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<long>(code);
}

// The scale is how many physical pixels make a logical one, rounded up, so that the title bar
// area the saved place is checked against is never smaller than its logical size.
TEST(Win32MonitorScale, EachMonitorsScaleIsItsDpiOverNinetySixRoundedUp) {
  struct Case {
    DWORD dpi;
    std::uint32_t scale;
  };
  for (const Case& c :
       {Case{96, 1}, Case{72, 1}, Case{120, 2}, Case{144, 2}, Case{192, 2}, Case{240, 3}, Case{288, 3}}) {
    EXPECT_EQ(child_at(c.dpi, c.scale), 0) << "at " << c.dpi << " DPI (the child's output is above)";
  }
}

}  // namespace
}  // namespace zelk
