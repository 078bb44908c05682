// The Windows installer, run as a user runs it, in a prefix of its own that starts with nothing
// installed: a silent install (files, Start-menu shortcut, uninstall entry and link scheme, every
// value), the installed program started against the stand-in control, an upgrade in place while
// the program runs (asked to close first), a silent uninstall that removes all the installer
// wrote and keeps the user's data; a copy that will not close stops the installer, saying why;
// a system without the control's runtime hears so from an interactive install.
//
// The uninstaller, like every NSIS uninstaller, runs again from a copy in the temporary folder
// so that it can remove itself: each installer run is waited for through a job object, until
// every process it started has ended.
#include <windows.h>

#include <gtest/gtest.h>
#include <propkey.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/build_values.h"
#include "fakes/file_text.h"
#include "platform/win32/handle.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

const std::wstring APP_ID = win32::widen(build_values::app_id);
const std::wstring PRODUCT = L"ZELK";
const std::wstring SCHEME = win32::widen(ZELK_TEST_URL_SCHEME);
const std::wstring UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APP_ID;
const std::wstring SCHEME_KEY = L"Software\\Classes\\" + SCHEME;
const std::wstring RUNTIME_KEY = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr DWORD STATUS_ABORTED = 2;  // NSIS: the installer quit, saying why
constexpr DWORD STATUS_CANCELLED = 1;

std::filesystem::path here() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
}

const std::filesystem::path INSTALLER = here() / win32::widen(ZELK_TEST_INSTALLER);

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  EXPECT_EQ(hr, S_OK);
  return SUCCEEDED(hr) ? std::filesystem::path(raw) : std::filesystem::path();
}

std::filesystem::path install_dir() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / PRODUCT; }
std::filesystem::path installed_program() { return install_dir() / L"zelk-desktop.exe"; }
std::filesystem::path shortcut() { return known_folder(FOLDERID_Programs) / (PRODUCT + L".lnk"); }

std::string read_file(const std::filesystem::path& path) { return testing::read_text(path); }

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_text(path, content);
}

std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(item.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Processes ----------------------------------------------------------------------------------------

// A process started in a job of its own, with everything it starts in turn.
class JobRun {
 public:
  explicit JobRun(std::wstring command_line) : job_(CreateJobObjectW(nullptr, nullptr)) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &startup, &info) != 0;
    EXPECT_TRUE(started_) << win32::last_error_text("CreateProcessW");
    if (!started_) {
      return;
    }
    process_.reset(info.hProcess);
    win32::UniqueHandle thread(info.hThread);
    EXPECT_TRUE(AssignProcessToJobObject(job_.get(), process_.get()))
        << win32::last_error_text("AssignProcessToJobObject");
    ResumeThread(thread.get());
    pid_ = info.dwProcessId;
  }

  [[nodiscard]] DWORD pid() const { return pid_; }
  [[nodiscard]] bool running() const { return started_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  // The first process's exit status, once every process of the job has ended.
  DWORD wait(std::chrono::milliseconds timeout = 60s) const {
    if (!started_) {
      return ~DWORD{0};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      const bool queried = QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                                     sizeof accounting, nullptr) != 0;
      if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0 && queried && accounting.ActiveProcesses == 0) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "still running after " << timeout.count() << " ms";
        TerminateJobObject(job_.get(), 999);
        return ~DWORD{0};
      }
      std::this_thread::sleep_for(50ms);
    }
    DWORD status = 0;
    GetExitCodeProcess(process_.get(), &status);
    return status;
  }

 private:
  win32::UniqueHandle job_;
  win32::UniqueHandle process_;
  DWORD pid_ = 0;
  bool started_ = false;
};

std::wstring quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

DWORD install_silently() { return JobRun(quoted(INSTALLER) + L" /S").wait(); }

// The uninstall entry's QuietUninstallString, as a system's package tools run it.
DWORD uninstall_silently(const std::wstring& quiet_command) { return JobRun(quiet_command).wait(); }

// The texts of a message box that a process shows, and its window, once one appears.
struct MessageBoxShown {
  HWND window = nullptr;
  std::wstring text;
};

std::optional<MessageBoxShown> message_box_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::optional<MessageBoxShown> found;
  } search{pid, std::nullopt};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
        // A message box has its text in the static 0xFFFF; the installer's own dialog is the one
        // with a place for its pages (1018).
        HWND text = GetDlgItem(window, 0xFFFF);
        if (owner != s.pid || std::wstring_view(class_name) != L"#32770" || text == nullptr ||
            GetDlgItem(window, 1018) != nullptr) {
          return TRUE;
        }
        wchar_t shown[1024] = {};
        GetWindowTextW(text, shown, static_cast<int>(std::size(shown)));
        s.found = MessageBoxShown{window, shown};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits for a message box of `run`, or for its end (nothing then).
std::optional<MessageBoxShown> next_message_box(const JobRun& run, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (run.running() && std::chrono::steady_clock::now() < deadline) {
    if (auto shown = message_box_of(run.pid())) {
      return shown;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Presses a button of the message box, and waits until it has gone.
void answer(const MessageBoxShown& shown, int button) {
  PostMessageW(shown.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  for (int i = 0; i < 200 && IsWindow(shown.window); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(IsWindow(shown.window)) << "the message box went";
}

// ---- The registry -------------------------------------------------------------------------------------

struct RegistryValue {
  DWORD type;
  std::wstring text;  // REG_SZ: the text; REG_DWORD: the number in decimal
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};
using RegistryValues = std::map<std::wstring, RegistryValue>;

std::ostream& operator<<(std::ostream& out, const RegistryValue& value) {
  return out << (value.type == REG_DWORD ? "DWORD "
                 : value.type == REG_SZ  ? "SZ "
                                         : "type ")
             << win32::narrow(value.text);
}

// Every value of a key of HKEY_CURRENT_USER, or nothing when the key does not exist.
std::optional<RegistryValues> values_of(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValues values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = static_cast<DWORD>(std::size(name));
    DWORD type = 0;
    BYTE data[2048];
    DWORD size = sizeof data;
    if (RegEnumValueW(opened, index, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) {
      break;
    }
    std::wstring text;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data, sizeof number);
      text = std::to_wstring(number);
    } else if (type == REG_SZ) {
      text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
      }
    }
    values[std::wstring(name, name_length)] = RegistryValue{type, text};
  }
  RegCloseKey(opened);
  return values;
}

void set_string(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// ---- The shortcut -------------------------------------------------------------------------------------

struct Shortcut {
  std::wstring target, working_directory, arguments, icon;
  int icon_index = -1;
  std::optional<std::wstring> app_user_model_id;  // none where the system keeps none in links
};

std::optional<Shortcut> read_shortcut(const std::filesystem::path& path) {
  win32::ComApartment apartment(COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> read;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
    Shortcut s;
    wchar_t text[MAX_PATH] = {};
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    s.target = text;
    link->GetWorkingDirectory(text, MAX_PATH);
    s.working_directory = text;
    link->GetArguments(text, MAX_PATH);
    s.arguments = text;
    link->GetIconLocation(text, MAX_PATH, &s.icon_index);
    s.icon = text;
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
      PROPVARIANT value;
      PropVariantInit(&value);
      if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR) {
        s.app_user_model_id = value.pwszVal;
      }
      PropVariantClear(&value);
      store->Release();
    }
    read = std::move(s);
  }
  if (file != nullptr) {
    file->Release();
  }
  link->Release();
  return read;
}

// ---- What an install leaves -----------------------------------------------------------------------------

// Without EstimatedSize, which is checked apart.
RegistryValues expected_uninstall_entry() {
  const std::wstring dir = install_dir().wstring();
  const std::wstring program = L"\"" + dir + L"\\zelk-desktop.exe\"";
  const std::wstring uninstaller = L"\"" + dir + L"\\uninstall.exe\"";
  return {
      {L"DisplayName", {REG_SZ, PRODUCT}},
      {L"DisplayVersion", {REG_SZ, win32::widen(ZELK_TEST_VERSION)}},
      {L"Publisher", {REG_SZ, win32::widen(ZELK_TEST_PUBLISHER)}},
      {L"DisplayIcon", {REG_SZ, program + L",0"}},
      {L"InstallLocation", {REG_SZ, dir}},
      {L"UninstallString", {REG_SZ, uninstaller}},
      {L"QuietUninstallString", {REG_SZ, uninstaller + L" /S"}},
      {L"NoModify", {REG_DWORD, L"1"}},
      {L"NoRepair", {REG_DWORD, L"1"}},
  };
}

void expect_installed() {
  const std::wstring program = L"\"" + installed_program().wstring() + L"\"";
  EXPECT_EQ(names_in(install_dir()), (std::vector<std::wstring>{L"uninstall.exe", L"zelk-desktop.exe"}));
  EXPECT_EQ(read_file(installed_program()), read_file(here() / L"zelk-desktop.exe")) << "the program as built";

  const auto link = read_shortcut(shortcut());
  ASSERT_TRUE(link) << "a Start-menu shortcut at " << win32::path_text(shortcut());
  EXPECT_EQ(link->target, installed_program().wstring());
  EXPECT_EQ(link->working_directory, install_dir().wstring());
  EXPECT_EQ(link->arguments, L"");
  EXPECT_EQ(link->icon, installed_program().wstring());
  EXPECT_EQ(link->icon_index, 0);
  if (link->app_user_model_id) {
    EXPECT_EQ(*link->app_user_model_id, APP_ID) << "the taskbar groups the program's windows under the shortcut";
  } else {
    std::printf("note: this system keeps no AppUserModelID in shortcuts (Wine); it is not checked here\n");
  }

  const auto entry = values_of(UNINSTALL_KEY);
  ASSERT_TRUE(entry) << "the uninstall entry";
  const RegistryValues expected = expected_uninstall_entry();
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(win32::narrow(name));
    ASSERT_TRUE(entry->contains(name));
    EXPECT_EQ(entry->at(name), value);
  }
  ASSERT_TRUE(entry->contains(L"EstimatedSize"));
  EXPECT_EQ(entry->at(L"EstimatedSize").type, static_cast<DWORD>(REG_DWORD));
  const auto kilobytes = std::stoull(entry->at(L"EstimatedSize").text);
  const auto program_kilobytes = std::filesystem::file_size(installed_program()) / 1024;
  EXPECT_GE(kilobytes, program_kilobytes) << "the size of the files it installs, in KiB";
  EXPECT_LE(kilobytes, program_kilobytes + 1);
  EXPECT_EQ(entry->size(), expected.size() + 1) << "no other value";

  EXPECT_EQ(values_of(SCHEME_KEY),
            (RegistryValues{{L"", {REG_SZ, L"URL:" + PRODUCT}}, {L"URL Protocol", {REG_SZ, L""}}}));
  EXPECT_EQ(values_of(SCHEME_KEY + L"\\DefaultIcon"), (RegistryValues{{L"", {REG_SZ, program + L",0"}}}));
  EXPECT_EQ(values_of(SCHEME_KEY + L"\\shell\\open\\command"), (RegistryValues{{L"", {REG_SZ, program + L" \"%1\""}}}));
}

void expect_nothing_installed() {
  EXPECT_FALSE(std::filesystem::exists(install_dir())) << win32::path_text(install_dir());
  EXPECT_FALSE(std::filesystem::exists(shortcut()));
  EXPECT_FALSE(values_of(UNINSTALL_KEY)) << "no uninstall entry";
  EXPECT_FALSE(values_of(SCHEME_KEY)) << "no link scheme";
}

// The installed program, with the stand-in control beside it as its loader, logging to `log`.
class InstalledProgram {
 public:
  InstalledProgram(const std::filesystem::path& log, const std::wstring& events) {
    std::filesystem::copy_file(here() / win32::widen(ZELK_TEST_STANDIN), install_dir() / L"WebView2Loader.dll",
                               std::filesystem::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"ZELK_STANDIN_LOG", log.c_str());
    SetEnvironmentVariableW(L"ZELK_STANDIN_EVENTS", events.empty() ? nullptr : events.c_str());
    run_.emplace(quoted(installed_program()));
    SetEnvironmentVariableW(L"ZELK_STANDIN_LOG", nullptr);
    SetEnvironmentVariableW(L"ZELK_STANDIN_EVENTS", nullptr);
  }
  [[nodiscard]] const JobRun& run() const { return *run_; }
  // Waits for the main window (its class is the application id).
  [[nodiscard]] bool window_shown() const {
    for (int i = 0; i < 200; ++i) {
      if (FindWindowW(APP_ID.c_str(), nullptr) != nullptr) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::optional<JobRun> run_;
};

// The stand-in's log, one call a line, with its escapes of line breaks and backslashes undone.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines(1);
  const std::string content = read_file(file);
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') {
      lines.emplace_back();
    } else if (content[i] == '\\' && i + 1 < content.size()) {
      const char next = content[++i];
      lines.back() += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      lines.back() += content[i];
    }
  }
  lines.pop_back();  // after the last line break
  return lines;
}

class Win32Installer : public ::testing::Test {
 protected:
  // Wine starts a desktop process for the first window of a prefix, from the process that makes
  // it, which would stay in that process's job: this test's process makes it.
  static void SetUpTestSuite() {
    win32::UniqueWindow window(
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    EXPECT_NE(window.get(), nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(INSTALLER)) << win32::path_text(INSTALLER);
    auto config = win32::app_config_dir(build_values::app_id);
    auto local = win32::app_local_data_dir(build_values::app_id);
    ASSERT_TRUE(config && local);
    config_ = *config;
    local_ = *local;
    RegDeleteTreeW(HKEY_CURRENT_USER, RUNTIME_KEY.c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    if (std::filesystem::exists(install_dir() / L"uninstall.exe")) {
      uninstall_silently(quoted(install_dir() / L"uninstall.exe") + L" /S");
    }
    std::filesystem::remove_all(config_, ignored);
    std::filesystem::remove_all(local_, ignored);
    RegDeleteTreeW(HKEY_CURRENT_USER, RUNTIME_KEY.c_str());
  }

  std::filesystem::path config_;  // %APPDATA%\<app id>: the window state
  std::filesystem::path local_;   // %LOCALAPPDATA%\<app id>: the web view's profile
};

TEST_F(Win32Installer, InstallsSilentlyUpgradesInPlaceAndUninstallsAllItWroteButTheUsersData) {
  expect_nothing_installed();
  ASSERT_EQ(install_silently(), 0u);
  expect_installed();

  // The installed program runs against the stand-in control, and Ctrl+Q closes it.
  const auto log = std::filesystem::temp_directory_path() / L"zelk-installed-standin.log";
  std::filesystem::remove(log);
  {
    InstalledProgram program(log, L"key 81 ctrl");
    EXPECT_EQ(program.run().wait(), 0u);
  }
  const auto lines = lines_of(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "CreateCoreWebView2EnvironmentWithOptions((null), " + win32::path_text(local_ / L"webview") +
                          ", no options)"),
            lines.end())
      << "its profile is the user's, apart from the program's folder";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "at exit: 0 objects, 0 handlers held, 0 outliving");
  EXPECT_TRUE(std::filesystem::exists(config_ / L".window-state.json")) << "the state written at the end";

  // An older install: its entry says so and its shortcut is gone. The new one replaces it in
  // place while the program runs, asking the program to close first.
  set_string(UNINSTALL_KEY, L"DisplayVersion", L"0.0.1");
  std::filesystem::remove(shortcut());
  {
    InstalledProgram program(log, L"");
    ASSERT_TRUE(program.window_shown());
    EXPECT_EQ(install_silently(), 0u);
    EXPECT_FALSE(program.run().running()) << "it ended before its files were replaced";
    EXPECT_EQ(program.run().wait(), 0u) << "closed as by its close button, through the exit path";
  }
  std::filesystem::remove(install_dir() / L"WebView2Loader.dll");  // the stand-in is the test's, not the installer's
  expect_installed();

  // The user's data, made before the uninstall, stays.
  write_file(local_ / L"webview" / L"Default" / L"Cookies", "cookies");
  const std::string state = read_file(config_ / L".window-state.json");
  const auto quiet = values_of(UNINSTALL_KEY).value_or(RegistryValues{})[L"QuietUninstallString"].text;
  ASSERT_FALSE(quiet.empty());
  EXPECT_EQ(uninstall_silently(quiet), 0u);
  expect_nothing_installed();
  EXPECT_EQ(names_in(install_dir().parent_path()), std::vector<std::wstring>{}) << "nothing left of it beside";
  EXPECT_EQ(read_file(config_ / L".window-state.json"), state);
  EXPECT_EQ(read_file(local_ / L"webview" / L"Default" / L"Cookies"), "cookies");
}

// A copy that holds the program's lock but never closes (its window is not found, or it hangs).
TEST_F(Win32Installer, ACopyThatDoesNotCloseStopsTheInstallerWhichSaysWhy) {
  win32::UniqueHandle lock(CreateMutexW(nullptr, TRUE, (APP_ID + L"-sim").c_str()));
  ASSERT_NE(lock.get(), nullptr);

  EXPECT_EQ(install_silently(), STATUS_ABORTED);
  expect_nothing_installed();

  JobRun interactive(quoted(INSTALLER));
  auto asked = next_message_box(interactive);
  ASSERT_TRUE(asked) << "the user is told first";
  EXPECT_EQ(asked->text, PRODUCT + L" is running: it will close so that it can be updated.");
  answer(*asked, IDOK);
  auto why = next_message_box(interactive);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->text, PRODUCT + L" is still running and did not close, so it cannot be updated: close " + PRODUCT +
                           L", then choose Retry.");
  answer(*why, IDCANCEL);
  EXPECT_EQ(interactive.wait(), STATUS_ABORTED);
  expect_nothing_installed();

  // The user may also keep it running.
  JobRun kept(quoted(INSTALLER));
  auto asked_again = next_message_box(kept);
  ASSERT_TRUE(asked_again);
  answer(*asked_again, IDCANCEL);
  EXPECT_EQ(kept.wait(), STATUS_CANCELLED);
  expect_nothing_installed();
}

TEST_F(Win32Installer, AnInteractiveInstallSaysWhenTheControlsRuntimeIsMissing) {
  JobRun without(quoted(INSTALLER));
  auto told = next_message_box(without);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->text, PRODUCT +
                            L" needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
                            L"computer: install it from Microsoft, then start " +
                            PRODUCT + L".");
  answer(*told, IDOK);
  EXPECT_EQ(without.wait(), 0u);
  expect_installed();

  // With the runtime registered for the user, an install says nothing (and upgrades in place).
  set_string(RUNTIME_KEY, L"pv", L"131.0.2903.86");
  JobRun with(quoted(INSTALLER));
  EXPECT_FALSE(next_message_box(with)) << "it ended without a word";
  EXPECT_EQ(with.wait(), 0u);
  expect_installed();
}

}  // namespace
}  // namespace zelk
