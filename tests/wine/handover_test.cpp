// Two real copies hand over through the Win32 mechanism: named mutex, hidden hand-over window,
// WM_COPYDATA. The peer program (handover_peer) plays either copy; this test starts both.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

// The peer is looked for beside this test program, so the current directory does not matter.
std::wstring peer_path() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / L"handover_peer.exe").wstring();
}

// The quotes keep spaces together and let an empty argument arrive as one. Nothing is escaped, so
// an argument must not contain a quote or end in a backslash.
std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// An empty handle means that the process did not start; wait_exit answers -1 for it.
struct Process {
  win32::UniqueHandle handle;
};

Process start(const std::vector<std::wstring>& args, const std::wstring& cwd = {}) {
  std::wstring line;
  for (const auto& arg : args) {
    line += (line.empty() ? L"" : L" ") + quoted(arg);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // constant. With no `cwd` the child inherits this program's directory.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                      &startup, &info)) {
    return {};
  }
  CloseHandle(info.hThread);
  return Process{win32::UniqueHandle(info.hProcess)};
}

// The exit code, or -1 when the process is still running after `limit`.
long wait_exit(const Process& process, DWORD limit) {
  if (!process.handle || WaitForSingleObject(process.handle.get(), limit) != WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.handle.get(), &code);
  return static_cast<long>(code);
}

// A missing file reads as empty, so a comparison with "" holds when the peer never wrote anything.
std::string read_file(const std::filesystem::path& path) {
  std::string content;
  if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      content.append(buffer, n);
    }
    std::fclose(file);
  }
  return content;
}

class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep the lock and window of one test apart from those of
    // another test or a parallel run.
    app_id_ = std::wstring(L"example.zelk.wine.") + win32::widen(info->name()) + L"." +
              std::to_wstring(GetCurrentProcessId());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The space and the non-ASCII letter are there so that the directory handed over has to
    // survive quoting and text conversion.
    dir_ = std::filesystem::path(temp) / (L"zelk hand-over \u00e4 " + app_id_);
    std::filesystem::create_directories(dir_);
    out_ = dir_ / L"received.txt";
    ready_name_ = L"Local\\" + app_id_ + L"-ready";
    // The event must exist before the peer starts, as the peer only opens it by name. It is a
    // manual-reset event and stays set, so a test that starts another first copy has to reset it.
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name_.c_str()));
    ASSERT_TRUE(ready_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Returns only once the peer has signalled or ten seconds have passed, so that a second copy
  // started afterwards cannot take the lock first.
  Process start_first(const std::wstring& mode) {
    Process first = start({peer_path(), L"first", app_id_, out_.wstring(), ready_name_, mode});
    EXPECT_EQ(WaitForSingleObject(ready_.get(), 10'000), WAIT_OBJECT_0) << "the first copy never took the lock";
    return first;
  }

  Process start_second(const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> args = {peer_path(), L"second", app_id_};
    args.insert(args.end(), extra.begin(), extra.end());
    return start(args, dir_.wstring());
  }

  std::wstring app_id_;
  std::filesystem::path dir_;
  std::filesystem::path out_;
  std::wstring ready_name_;
  win32::UniqueHandle ready_;
};

TEST_F(HandoverTest, SecondCopyExitsZeroAndFirstReceivesExactlyItsDirectoryAndArguments) {
  Process first = start_first(L"serve");
  Process second = start_second({L"a", L"", L"b|c", L"\u00fcber \u4e2d"});
  EXPECT_EQ(wait_exit(second, 15'000), 0);
  EXPECT_EQ(wait_exit(first, 15'000), 0);
  // The arguments include the program path and the peer's own words, and the empty one leaves a
  // blank line. The literal is split after \xbc because the "b" of "ber" would otherwise be read
  // as another hex digit.
  const std::string expected = win32::narrow(dir_.wstring()) + "\n" + win32::narrow(peer_path()) + "\nsecond\n" +
                               win32::narrow(app_id_) +
                               "\na\n\nb|c\n\xc3\xbc"
                               "ber \xe4\xb8\xad\n";
  EXPECT_EQ(read_file(out_), expected);
}

TEST_F(HandoverTest, WindowThatAppears300MsLateIsStillFound) {
  // In this mode the peer signals when it has the lock and serves 300 ms later, so the second
  // copy's first looks find no window.
  Process first = start_first(L"late");
  Process second = start_second({L"late"});
  EXPECT_EQ(wait_exit(second, 15'000), 0);
  EXPECT_EQ(wait_exit(first, 15'000), 0);
  const std::string received = read_file(out_);
  EXPECT_NE(received.find("\nlate\n"), std::string::npos) << received;
}

TEST_F(HandoverTest, WindowThatNeverAppearsEndsTheSecondCopyAfterItsLooks) {
  Process first = start_first(L"never");
  const auto begin = Clock::now();
  Process second = start_second({L"x"});
  EXPECT_EQ(wait_exit(second, 15'000), 0);
  const auto waited = Clock::now() - begin;
  // 40 looks 25 ms apart: it kept looking for about a second before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(wait_exit(first, 15'000), 0);
  EXPECT_EQ(read_file(out_), "");
}

TEST_F(HandoverTest, StalledReceiverTimesOutAfterTenSeconds) {
  Process first = start_first(L"stall");
  const auto begin = Clock::now();
  Process second = start_second({L"x"});
  EXPECT_EQ(wait_exit(second, 30'000), 0);
  const auto waited = Clock::now() - begin;
  // The peer sleeps for 15 s without handling messages, longer than the sender's wait. The half
  // second below ten allows for timer inaccuracy.
  EXPECT_GE(waited, std::chrono::milliseconds(9'500));
  EXPECT_EQ(wait_exit(first, 30'000), 0);
  EXPECT_EQ(read_file(out_), "");
}

TEST_F(HandoverTest, RunningShellBringsItsMainWindowForwardAndEndsWhenItCloses) {
  struct Case {
    const wchar_t* mode;
    const char* name;
  };
  for (const Case& c :
       {Case{L"shell-hidden", "main window hidden"}, Case{L"shell-minimized", "main window minimized"}}) {
    SCOPED_TRACE(c.name);
    ResetEvent(ready_.get());
    std::error_code ignored;
    // Both cases use one output file, so an old result must not pass for the new one.
    std::filesystem::remove(out_, ignored);
    Process first = start_first(c.mode);
    Process second = start_second({L"forward"});
    EXPECT_EQ(wait_exit(second, 15'000), 0);
    // The window closes after the hand-over, which ends the running copy's loop with status 0.
    EXPECT_EQ(wait_exit(first, 15'000), 0);
    const std::string expected = win32::narrow(dir_.wstring()) + "\n" + win32::narrow(peer_path()) + "\nsecond\n" +
                                 win32::narrow(app_id_) + "\nforward\nvisible 1\nminimized 0\nforeground 1\nfocus 1\n";
    EXPECT_EQ(read_file(out_), expected);
  }
}

TEST_F(HandoverTest, FirstCopyReleasesTheLockWhenItEnds) {
  Process first = start_first(L"never");
  EXPECT_EQ(wait_exit(first, 15'000), 0);
  // With the first copy gone a new copy is the first again.
  ResetEvent(ready_.get());
  // The peer signals only if it became the first copy; had the lock remained, it would exit with 4
  // and the wait inside would fail.
  Process again = start_first(L"never");
  EXPECT_EQ(wait_exit(again, 15'000), 0);
}

}  // namespace
}  // namespace zelk
