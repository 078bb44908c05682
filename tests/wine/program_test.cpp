// The Windows program itself, started as a user would start it. This build has no web view
// control, so the program runs its startup up to the web view's creation and then stops there
// with the setup failure: facilities first, then the main window, its restore and its profile
// folder, then the stop, by fail-fast, before any exit path could write the state file.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

// What __fastfail ends a process with, whatever the reason code.
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN_CODE = 0xC0000409;

std::filesystem::path program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / L"zelk-desktop.exe";
}

struct Outcome {
  DWORD exit_code = 0;
  std::string error_output;
};

// Runs the program with its standard error going to a file, and waits for it to end.
Outcome run_program(const std::filesystem::path& error_file) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  win32::UniqueHandle err(CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_NE(err.get(), INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err.get();
  std::wstring line = L"\"" + program().wstring() + L"\"";
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  win32::UniqueHandle process(info.hProcess);
  win32::UniqueHandle thread(info.hThread);
  err.reset();
  Outcome outcome;
  EXPECT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  GetExitCodeProcess(process.get(), &outcome.exit_code);
  win32::UniqueHandle read(CreateFileW(error_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    outcome.error_output.append(buffer, got);
  }
  return outcome;
}

TEST(Win32Program, WithoutAWebViewItStopsAtTheSetupStepWithItsMessage) {
  auto config = win32::app_config_dir("example.zelk.desktop");
  auto local = win32::app_local_data_dir("example.zelk.desktop");
  ASSERT_TRUE(config && local);
  std::error_code ignored;
  std::filesystem::remove_all(*config, ignored);
  std::filesystem::remove_all(*local, ignored);

  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const auto error_file = std::filesystem::path(temp) / (L"zelk-program-" + std::to_wstring(GetCurrentProcessId()));
  const Outcome outcome = run_program(error_file);
  std::filesystem::remove(error_file, ignored);

  EXPECT_EQ(outcome.exit_code, STATUS_STACK_BUFFER_OVERRUN_CODE) << "stopped by fail-fast";
  EXPECT_EQ(outcome.error_output,
            "Failed to setup app: error encountered during setup hook: the web view is not available in this build\n");
  EXPECT_TRUE(std::filesystem::is_directory(*local / L"webview"))
      << "the bootstrap got as far as the web view's profile folder";
  EXPECT_FALSE(std::filesystem::exists(*config / L".window-state.json")) << "no exit path ran";
  std::filesystem::remove_all(*local, ignored);
}

}  // namespace
}  // namespace zelk
