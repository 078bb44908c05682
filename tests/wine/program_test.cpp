// The Windows program itself, started as a user would start it, from a folder of its own.
//
// Built without the web view control's SDK, the program runs its startup up to the web view's
// creation and stops there with the setup failure: facilities first, then the main window, its
// restore and its profile folder, then the stop, by fail-fast, before any exit path could write
// the state file. Built with it, the program is run three ways: alone (no loader beside it), with
// the stand-in control as its loader but no runtime behind it, and with the stand-in working,
// when it shows the offline page, hands a foreign address to the system, and ends cleanly when
// its window is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/build_values.h"
#include "platform/win32/handle.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"

#if ZELK_WEBVIEW_BUILT
#include "config/generated.h"
#include "text/text.h"
#include "window/offline_page.h"
#endif

namespace zelk {
namespace {

using namespace std::chrono_literals;

// What __fastfail ends a process with, whatever the reason code.
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN_CODE = 0xC0000409;
const std::string SETUP_FAILED = "Failed to setup app: error encountered during setup hook: ";

std::filesystem::path here() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
}

std::filesystem::path temp_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::filesystem::path(temp) / (name + L"-" + std::to_wstring(GetCurrentProcessId()));
}

std::string read_file(const std::filesystem::path& file) {
  std::string content;
  win32::UniqueHandle read(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (read.get() == INVALID_HANDLE_VALUE) {
    return content;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  return content;
}

struct Outcome {
  DWORD exit_code = 0;
  std::string error_output;
};

// Runs `program` with its standard error going to a file; `while_running` is called once the
// process has started, and then the process is waited for. Each argument is quoted (none may
// hold a quote or end with a backslash).
Outcome run_program(const std::filesystem::path& program, const std::function<void()>& while_running = {},
                    const std::vector<std::string>& arguments = {}) {
  // A file of its own per run: a process that Wine starts for the first window of a prefix
  // (its desktop) inherits the handle and keeps the file open.
  static int runs = 0;
  const auto error_file = temp_folder(L"zelk-program-stderr-" + std::to_wstring(runs++));
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  win32::UniqueHandle err(CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_NE(err.get(), INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err.get();
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& argument : arguments) {
    line += L" \"" + win32::widen(argument) + L"\"";
  }
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  win32::UniqueHandle process(info.hProcess);
  win32::UniqueHandle thread(info.hThread);
  err.reset();
  if (while_running) {
    while_running();
  }
  Outcome outcome;
  EXPECT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  GetExitCodeProcess(process.get(), &outcome.exit_code);
  outcome.error_output = read_file(error_file);
  std::error_code ignored;
  std::filesystem::remove(error_file, ignored);
  return outcome;
}

// The program's per-user folders, emptied before a run and after it.
class ProgramFolders {
 public:
  ProgramFolders() {
    auto config = win32::app_config_dir(std::string(build_values::app_id));
    auto local = win32::app_local_data_dir(std::string(build_values::app_id));
    EXPECT_TRUE(config && local);
    config_ = *config;
    local_ = *local;
    clear();
  }
  ~ProgramFolders() { clear(); }
  ProgramFolders(const ProgramFolders&) = delete;
  ProgramFolders& operator=(const ProgramFolders&) = delete;
  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& local() const { return local_; }

 private:
  void clear() const {
    std::error_code ignored;
    std::filesystem::remove_all(config_, ignored);
    std::filesystem::remove_all(local_, ignored);
  }
  std::filesystem::path config_, local_;
};

#if !ZELK_WEBVIEW_BUILT

TEST(Win32Program, WithoutAWebViewItStopsAtTheSetupStepWithItsMessage) {
  ProgramFolders folders;
  const Outcome outcome = run_program(here() / L"zelk-desktop.exe");
  EXPECT_EQ(outcome.exit_code, STATUS_STACK_BUFFER_OVERRUN_CODE) << "stopped by fail-fast";
  EXPECT_EQ(outcome.error_output, SETUP_FAILED + "the web view is not available in this build\n");
  EXPECT_TRUE(std::filesystem::is_directory(folders.local() / L"webview"))
      << "the bootstrap got as far as the web view's profile folder";
  EXPECT_FALSE(std::filesystem::exists(folders.config() / L".window-state.json")) << "no exit path ran";
}

#else

// A folder holding a copy of the program and, when asked for, the stand-in control as its loader.
class ProgramCopy {
 public:
  explicit ProgramCopy(bool with_loader) : folder_(temp_folder(with_loader ? L"zelk-with-loader" : L"zelk-alone")) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(here() / L"zelk-desktop.exe", program());
    if (with_loader) {
      std::filesystem::copy_file(here() / win32::widen(ZELK_TEST_STANDIN), folder_ / L"WebView2Loader.dll");
    }
  }
  ~ProgramCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  std::filesystem::path program() const { return folder_ / L"zelk-desktop.exe"; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// An environment variable for the programs this test starts, for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

TEST(Win32Program, WithoutTheControlsLoaderItStopsSayingTheRuntimeIsNotInstalled) {
  ProgramFolders folders;
  ProgramCopy copy(/*with_loader=*/false);
  const Outcome outcome = run_program(copy.program());
  EXPECT_EQ(outcome.exit_code, STATUS_STACK_BUFFER_OVERRUN_CODE) << "stopped by fail-fast";
  EXPECT_EQ(outcome.error_output, SETUP_FAILED +
                                      "the web view runtime is not installed: WebView2Loader.dll is missing from the "
                                      "program's folder\n");
  EXPECT_FALSE(std::filesystem::exists(folders.config() / L".window-state.json")) << "no exit path ran";
}

TEST(Win32Program, WithoutTheControlsRuntimeItStopsSayingSo) {
  // "File not found" is the loader's answer on a system without the runtime, from the call itself
  // or from its completion.
  for (const wchar_t* failure : {L"CreateCoreWebView2EnvironmentWithOptions=80070002", L"environment=80070002"}) {
    SCOPED_TRACE(win32::narrow(failure));
    ProgramFolders folders;
    ProgramCopy copy(/*with_loader=*/true);
    ScopedVariable fail(L"ZELK_STANDIN_FAIL", failure);
    const Outcome outcome = run_program(copy.program());
    EXPECT_EQ(outcome.exit_code, STATUS_STACK_BUFFER_OVERRUN_CODE);
    EXPECT_EQ(outcome.error_output, SETUP_FAILED + "the web view runtime is not installed\n");
  }
}

// The stand-in's log, one call a line, with its escapes undone.
std::vector<std::string> log_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::string line;
  const std::string content = read_file(file);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else if (c == '\\' && i + 1 < content.size()) {
      const char next = content[++i];
      line += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      line += c;
    }
  }
  return lines;
}

std::vector<std::string> starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(Win32Program, WithTheControlItShowsTheOfflinePageFollowsThePolicyAndEndsCleanly) {
  const char* opened_log = std::getenv("ZELK_TEST_XDG_OPEN_LOG");
  if (opened_log == nullptr) {
    GTEST_SKIP() << "not run by the Wine suite (no recording handler installed)";
  }
  std::remove(opened_log);
  ProgramFolders folders;
  ProgramCopy copy(/*with_loader=*/true);
  const auto log = copy.folder() / L"standin.log";
  const std::string foreign = "https://elsewhere.example/from-the-program?x=1";
  ScopedVariable log_variable(L"ZELK_STANDIN_LOG", log.wstring());
  ScopedVariable events(
      L"ZELK_STANDIN_EVENTS",
      win32::widen("navigation-starting " + foreign + "|navigation-starting " + std::string(build_values::app_url) +
                   // COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT
                   "|navigation-completed 12|new-window about:blank"));

  const Outcome outcome = run_program(copy.program(), [&] {
    // The foreign address reaches the system's handler, then the user closes the window.
    std::string opened;
    for (int i = 0; i < 300 && opened.empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      opened = read_file(opened_log);
    }
    EXPECT_EQ(opened, foreign + "\n") << "opened outside, once";
    HWND window = nullptr;
    for (int i = 0; i < 100 && window == nullptr; ++i) {
      window = FindWindowW(win32::widen(build_values::app_id).c_str(), nullptr);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, nullptr) << "the main window, whose class is named after the application id";
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.error_output;
  EXPECT_EQ(outcome.error_output, "");
  EXPECT_TRUE(std::filesystem::exists(folders.config() / L".window-state.json")) << "the exit path ran";

  const auto lines = log_lines(log);
  EXPECT_EQ(starting(lines, "CreateCoreWebView2EnvironmentWithOptions"),
            std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions((null), " +
                                     win32::path_text(folders.local() / L"webview") + ", no options)"})
      << "the user data folder is <LocalAppData>\\<app id>\\webview";
  EXPECT_EQ(starting(lines, "Settings."),
            (std::vector<std::string>{"Settings.put_AreDevToolsEnabled(0)", "Settings.put_IsWebMessageEnabled(1)",
                                      "Settings.put_IsSwipeNavigationEnabled(1)"}));
  const auto scripts = starting(lines, "View.AddScriptToExecuteOnDocumentCreated(");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("Object.defineProperty(window, \"ipc\""), std::string::npos);

  const std::string literal = text::to_js_string_literal(build_values::app_url);
  const std::string page = fill_offline_page(generated::offline_page_template(), literal);
  // The first document, and again once the application's address cannot be reached: the offline
  // page that goes back there is the first document.
  EXPECT_EQ(starting(lines, "View.NavigateToString("),
            std::vector<std::string>(2, "View.NavigateToString(" + page + ")"));
  EXPECT_EQ(page.size(), generated::offline_page_template().size() - APP_URL_PLACEHOLDER.size() + literal.size());
  EXPECT_NE(page.find(literal), std::string::npos);

  EXPECT_EQ(starting(lines, "NavigationStartingArgs.put_Cancel"),
            std::vector<std::string>{"NavigationStartingArgs.put_Cancel(1)"})
      << "the foreign address cancelled, the application's allowed";
  EXPECT_EQ(starting(lines, "NewWindowRequestedArgs.put_Handled"),
            std::vector<std::string>{"NewWindowRequestedArgs.put_Handled(1)"});
  // The navigation hook and the recovery each have a NavigationStarting handler of their own.
  const std::pair<const char*, std::size_t> subscribed[] = {
      {"NavigationStarting", 2},  {"NewWindowRequested", 1},   {"PermissionRequested", 1},
      {"WebMessageReceived", 1},  {"ProcessFailed", 1},        {"BasicAuthenticationRequested", 1},
      {"NavigationCompleted", 1}, {"DocumentTitleChanged", 1}, {"ContextMenuRequested", 1},
  };
  for (const auto& [event, count] : subscribed) {
    EXPECT_EQ(starting(lines, std::string("View.add_") + event).size(), count) << event;
    EXPECT_EQ(starting(lines, std::string("View.remove_") + event).size(), count) << event << " removed on close";
  }
  for (const char* event : {"AcceleratorKeyPressed", "ZoomFactorChanged"}) {
    EXPECT_EQ(starting(lines, std::string("Controller.add_") + event).size(), 1u) << event;
    EXPECT_EQ(starting(lines, std::string("Controller.remove_") + event).size(), 1u) << event << " removed on close";
  }
  EXPECT_EQ(starting(lines, "Controller.Close").size(), 1u);
  EXPECT_TRUE(starting(lines, "not implemented").empty());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "at exit: 0 objects, 0 handlers held, 0 outliving")
      << "every object of the control and every handler released before the process ended";
}

TEST(Win32Program, ALinkOpensAtTheStartAndALaterCopysLinkReachesTheFirstCopysWebView) {
  ProgramFolders folders;
  ProgramCopy copy(/*with_loader=*/true);
  const auto log = copy.folder() / L"standin.log";
  ScopedVariable log_variable(L"ZELK_STANDIN_LOG", log.wstring());
  const std::string origin = "https://" + std::string(build_values::app_host);
  const std::string scheme(build_values::url_scheme);
  const auto logged = [&](std::string_view prefix) { return starting(log_lines(log), prefix); };

  const Outcome outcome = run_program(
      copy.program(),
      [&] {
        for (int i = 0; i < 300 && logged("View.NavigateToString(").empty(); ++i) {
          std::this_thread::sleep_for(50ms);
        }
        // Each later copy hands over and ends with 0; the one whose argument is refused says so.
        const Outcome later = run_program(copy.program(), {}, {scheme + "://later/link?y=2#z"});
        EXPECT_EQ(later.exit_code, 0u) << later.error_output;
        EXPECT_EQ(later.error_output, "");
        const Outcome hostile = run_program(copy.program(), {}, {scheme + ":\\\\evil.example/x"});
        EXPECT_EQ(hostile.exit_code, 0u) << hostile.error_output;
        EXPECT_EQ(hostile.error_output,
                  "ZELK: ignoring \"" + scheme + ":\\x5c\\x5cevil.example/x\": a link reads " + scheme + "://<path>\n");
        const Outcome last = run_program(copy.program(), {}, {scheme + "://last"});
        EXPECT_EQ(last.exit_code, 0u) << last.error_output;
        for (int i = 0; i < 300 && logged("View.Navigate(").size() < 2; ++i) {
          std::this_thread::sleep_for(50ms);
        }
        HWND window = FindWindowW(win32::widen(build_values::app_id).c_str(), nullptr);
        ASSERT_NE(window, nullptr);
        PostMessageW(window, WM_CLOSE, 0, 0);
      },
      {scheme + "://start/here?x=1"});
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.error_output;
  EXPECT_EQ(outcome.error_output, "");

  // The offline page goes to the link; the later links are navigated to in the same web view.
  const std::string page =
      fill_offline_page(generated::offline_page_template(), text::to_js_string_literal(origin + "/start/here?x=1"));
  EXPECT_EQ(logged("View.NavigateToString("), std::vector<std::string>{"View.NavigateToString(" + page + ")"});
  EXPECT_EQ(logged("View.Navigate("), (std::vector<std::string>{"View.Navigate(" + origin + "/later/link?y=2#z)",
                                                                "View.Navigate(" + origin + "/last)"}));
  EXPECT_EQ(logged("CreateCoreWebView2EnvironmentWithOptions").size(), 1u) << "one web view, in the first copy";
  EXPECT_TRUE(logged("not implemented").empty());
}

// The user zooms with the control's keys and closes the window with Ctrl+W; the next start shows
// its first document at that zoom, and Ctrl+Q closes it too.
TEST(Win32Program, TheZoomIsKeptForTheNextStartAndCtrlWAndCtrlQCloseTheWindow) {
  ProgramFolders folders;
  ProgramCopy copy(/*with_loader=*/true);
  const auto log = copy.folder() / L"standin.log";
  ScopedVariable log_variable(L"ZELK_STANDIN_LOG", log.wstring());
  {
    ScopedVariable events(L"ZELK_STANDIN_EVENTS", L"zoom 1.5|key 87 ctrl");
    const Outcome outcome = run_program(copy.program());
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.error_output;
    EXPECT_TRUE(std::filesystem::exists(folders.config() / L".window-state.json")) << "closed through the exit path";
    const std::string settings = read_file(folders.local() / L"webview" / L"site-settings.json");
    EXPECT_NE(settings.find("\"zoom\": 1.5"), std::string::npos) << settings;
    EXPECT_TRUE(starting(log_lines(log), "Controller.put_ZoomFactor").empty()) << "the first start is at 100 %";
  }
  std::filesystem::remove(log);
  ScopedVariable events(L"ZELK_STANDIN_EVENTS", L"key 81 ctrl");
  const Outcome outcome = run_program(copy.program());
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.error_output;
  const auto lines = log_lines(log);
  const auto zoomed = std::find(lines.begin(), lines.end(), "Controller.put_ZoomFactor(1.5)");
  EXPECT_NE(zoomed, lines.end());
  EXPECT_LT(zoomed - lines.begin(),
            std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("View.NavigateToString("); }) -
                lines.begin())
      << "zoomed before the first document";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "at exit: 0 objects, 0 handlers held, 0 outliving");
}

#endif

}  // namespace
}  // namespace zelk
