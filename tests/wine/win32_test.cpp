// The Win32 pieces that need no second process: threads and the fail-fast stop, text at the
// Win32 boundary, the known folders, the default window icon and the shell's default handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/icon_loader.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "shell/opener.h"
#include "shell/threads.h"

namespace zelk {
namespace {

TEST(Win32Threads, JoinedThreadRunsWithTheRequestedStackReservation) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  DWORD thread_id = 0;
  // The lambda can write to these locals by reference because the call returns only after the
  // thread is joined, so the values are settled before the checks below read them.
  ASSERT_TRUE(run_on_thread_and_join(8 * 1024 * 1024, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    thread_id = GetCurrentThreadId();
  }));
  EXPECT_NE(thread_id, GetCurrentThreadId());
  // The stack limits span the whole reserved address range, not just the committed pages, so their
  // difference is the reservation itself: 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(high - low, 8u * 1024 * 1024);
}

TEST(Win32Threads, DetachedThreadRunsAndOwnsItsTask) {
  // Manual reset and initially unsignalled: the event stays set once the task signals it, so it
  // doesn't matter whether the wait starts before or after that.
  win32::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(done);
  auto payload = std::make_unique<std::string>("owned");
  HANDLE event = done.get();
  // Capturing a unique_ptr makes the lambda move-only, so this compiles only while
  // start_detached_thread accepts tasks that can't be copied. The event goes in as a raw handle,
  // and ownership stays with done.
  ASSERT_TRUE(start_detached_thread([event, owned = std::move(payload)] {
    if (*owned == "owned") {
      SetEvent(event);
    }
  }));
  // The time limit turns a task that never ran, or that saw the wrong payload, into a failed check
  // instead of a hang.
  EXPECT_EQ(WaitForSingleObject(done.get(), 10'000), WAIT_OBJECT_0);
}

TEST(Win32FailFast, WritesTheMessageAndEndsWithNonZeroStatus) {
  // The statement runs in a child process, so ending it leaves the test program alive. The last
  // argument is a pattern matched against what the child wrote to stderr.
  EXPECT_EXIT(
      fail_fast("unable to create thread with 8MiB stack"), [](int status) { return status != 0; },
      "unable to create thread with 8MiB stack");
}

TEST(Win32Text, RoundTripsAndReplacesWhatIsInvalid) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  };
  // The astral character takes two UTF-16 units but one four-byte UTF-8 sequence. A lone 0xD800
  // has no UTF-8 form and becomes U+FFFD (EF BF BD), while the x after it survives.
  const std::vector<Case> cases = {
      {"empty", L"", ""},
      {"ascii", L"C:\\Users\\a b", "C:\\Users\\a b"},
      {"two-byte", L"\u00e4\u00f6", "\xc3\xa4\xc3\xb6"},
      {"astral", L"\U0001F600", "\xf0\x9f\x98\x80"},
      {"unpaired surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\xef\xbf\xbdx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::narrow(c.wide), c.utf8);
  }
  // The byte FF can't occur in UTF-8, so it alone turns into U+FFFD and the valid text before it
  // is kept.
  EXPECT_EQ(win32::widen("\xc3\xa4|\xff"), std::wstring(L"\u00e4|\ufffd"));
}

TEST(Win32KnownFolders, AreTheUsersRoamingAndLocalApplicationDataFolders) {
  auto roaming = win32::known_folder_path(win32::KnownFolder::roaming_app_data);
  auto local = win32::known_folder_path(win32::KnownFolder::local_app_data);
  ASSERT_TRUE(roaming) << roaming.error().message;
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_NE(*roaming, *local);
  // Both live in the profile, as the system's own environment says.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  const wchar_t* localappdata = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(appdata, nullptr);
  ASSERT_NE(localappdata, nullptr);
  // Compares the directories themselves rather than their spelling, so differences in case or
  // separators don't matter.
  EXPECT_TRUE(std::filesystem::equivalent(*roaming, appdata));
  EXPECT_TRUE(std::filesystem::equivalent(*local, localappdata));
}

TEST(Win32KnownFolders, JoinTheApplicationIdentifier) {
  auto roaming = win32::known_folder_path(win32::KnownFolder::roaming_app_data);
  ASSERT_TRUE(roaming);
  auto config = win32::app_config_dir("example.zelk.desktop");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, *roaming / L"example.zelk.desktop");
  // The identifier is UTF-8: the bytes C3 A4 must arrive as the single character U+00E4 in the
  // folder name.
  auto data = win32::app_local_data_dir("\xc3\xa4.zelk");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->filename().wstring(), L"\u00e4.zelk");
  EXPECT_FALSE(win32::app_config_dir(""));
}

// An icon of 2x2 pixels built in memory: colour pixels (BGRA) and the mask bits per row.
win32::UniqueIcon make_icon(const std::vector<std::uint32_t>& bgra, const std::vector<std::uint8_t>& mask_rows) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = 2;
  // A negative height makes the bitmap top-down, so the first element of bgra is the top left
  // pixel.
  header.bV5Height = -2;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  win32::UniqueBitmap colour(
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!colour) {
    return nullptr;
  }
  // Rows of 32-bit pixels need no padding, so one copy fills the bitmap. The caller must pass
  // exactly four pixels, since the section holds 16 bytes.
  std::memcpy(bits, bgra.data(), bgra.size() * 4);
  // A monochrome bitmap's rows are padded to 16 bits.
  std::vector<std::uint8_t> padded;
  for (auto row : mask_rows) {
    padded.push_back(row);
    padded.push_back(0);
  }
  win32::UniqueBitmap mask(CreateBitmap(2, 2, 1, 1, padded.data()));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.get();
  info.hbmMask = mask.get();
  // CreateIconIndirect copies both bitmaps, so colour and mask can be released on return while the
  // icon lives on.
  return win32::UniqueIcon(CreateIconIndirect(&info));
}

TEST(Win32Icon, ConvertsBgraToRgbaKeepingAlpha) {
  // Pixels: opaque red, half-transparent green, opaque blue, transparent.
  auto icon = make_icon({0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x00000000u}, {0x00, 0x00});
  ASSERT_TRUE(icon);
  auto rgba = win32::icon_to_rgba(icon.get());
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->width, 2u);
  EXPECT_EQ(rgba->height, 2u);
  // The second pixel, 0x8000FF00, has alpha 0x80, red 0, green 0xFF and blue 0, which gives 0,
  // 255, 0, 128.
  const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(rgba->rgba, expected);
}

TEST(Win32Icon, TakesTransparencyFromTheMaskWhenEveryAlphaIsZero) {
  // Mask: top row bits 1 0 (left transparent), bottom row 0 1 (right transparent).
  auto icon = make_icon({0x00102030u, 0x00405060u, 0x00708090u, 0x00A0B0C0u}, {0x80, 0x40});
  ASSERT_TRUE(icon);
  auto rgba = win32::icon_to_rgba(icon.get());
  ASSERT_TRUE(rgba);
  const std::vector<std::uint8_t> alpha = {rgba->rgba[3], rgba->rgba[7], rgba->rgba[11], rgba->rgba[15]};
  // A set mask bit means transparent, with the leftmost pixel in the highest bit: 0x80 gives 0,
  // 255 and 0x40 gives 255, 0.
  EXPECT_EQ(alpha, (std::vector<std::uint8_t>{0, 255, 255, 0}));
  EXPECT_EQ(rgba->rgba[0], 0x10);  // red of the first pixel, still from the colour bitmap
  EXPECT_EQ(rgba->rgba[2], 0x30);
}

TEST(Win32Icon, LoadsTheApplicationIconAtTheMetricOr32) {
  // This program carries the product's resources.
  struct Case {
    int metric;
    std::uint32_t size;
  };
  // A metric of zero or below falls back to 32 pixels; positive ones are used as they are.
  for (const Case c : {Case{0, 32}, Case{-1, 32}, Case{16, 16}, Case{48, 48}, Case{256, 256}}) {
    SCOPED_TRACE(c.metric);
    auto icon = win32::load_icon_resource(GetModuleHandleW(nullptr), win32::APPLICATION_ICON_ID, c.metric, c.metric);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, c.size);
    EXPECT_EQ(icon->height, c.size);
    ASSERT_EQ(icon->rgba.size(), std::size_t{c.size} * c.size * 4);
    bool transparent = false;
    bool opaque = false;
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
      transparent = transparent || icon->rgba[i] == 0;
      opaque = opaque || icon->rgba[i] == 255;
    }
    EXPECT_TRUE(transparent && opaque) << "the artwork has both transparent and opaque pixels";
  }
  EXPECT_FALSE(win32::load_icon_resource(GetModuleHandleW(nullptr), 4711, 32, 32));
}

// Returns an empty string when the file can't be opened, which lets the caller poll before the log
// exists. Binary mode keeps line endings untranslated for the exact comparison.
std::string read_log(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      content.append(buffer, n);
    }
    std::fclose(file);
  }
  return content;
}

TEST(Win32Opener, HandsTheUrlVerbatimToTheSystemsDefaultHandler) {
  const char* log = std::getenv("ZELK_TEST_XDG_OPEN_LOG");
  if (log == nullptr) {
    GTEST_SKIP() << "not run by the Wine suite (no recording handler installed)";
  }
  auto opener = create_system_opener();
  const std::vector<std::string> urls = {
      "https://example.com/path?q=a%20b&x=1#frag",
      "http://example.org:8080/a/%22b%22?c=%7Cd&e='f'",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    // Clears the previous URL's record, so that a non-empty log can only come from this round.
    std::remove(log);
    ASSERT_TRUE(opener->open_url(url));
    std::string recorded;
    // Waits at most 200 * 50 ms = 10 seconds and stops at the first non-empty read.
    for (int i = 0; i < 200 && recorded.empty(); ++i) {  // the handler runs in its own process
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      recorded = read_log(log);
    }
    // Escapes such as %20 and %22 must come through undecoded, and the ampersand must not cut the
    // URL short.
    EXPECT_EQ(recorded, url + "\n");
  }
}

}  // namespace
}  // namespace zelk
