// The window state on Windows: the state file's reads and replacements through the Win32 file
// API, and the window-state facility over real windows of the shell, across two runs that
// share the state file in the prefix's roaming application data.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "contracts/durable_file_contract.h"
#include "fakes/file_text.h"
#include "fakes/temp_dir.h"
#include "platform/win32/handle.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "shell/durable_file.h"
#include "shell/shell.h"
#include "state/window_state.h"

namespace zelk {
namespace {

using testing::read_text;
using testing::write_text;

std::string unique_id(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("example.zelk.wine.state.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter++);
}

}  // namespace
}  // namespace zelk

namespace zelk::testing {

// The contract's cases (contracts/durable_file_contract.h), with the names the replacement gives
// its temporary files here and the devices only Windows has.
DurableFilePlatform durable_file_platform() {
  return {
      .stale_temporaries = {".window-state.json.0.tmp", ".window-state.json.7.tmp",
                            ".window-state.json.18446744073709551615.tmp",
                            ".window-state.json.5044031582654955520.tmp"},
      .look_alikes = {".window-state.json.tmp", ".window-state.json..tmp", ".window-state.json.12a.tmp",
                      ".window-state.json.012.tmp", ".window-state.json.-1.tmp",
                      ".window-state.json.18446744073709551616.tmp", ".window-state.json.1.tmp.bak",
                      ".window-state.json.1.tmpx", ".window-state.json.1.TMP", ".window-state.json1.tmp",
                      ".window-state.json.bak", "other.json.1.tmp", ".window-state.json.1 .tmp",
                      ".window-state.json.\xef\xbc\x91.tmp"},
      .temporary_named_folder = ".window-state.json.42.tmp",
      .places =
          {
              {"the NUL device by its name in a folder", [](const auto& folder) { return folder / L"NUL"; },
               std::nullopt},
              {"the NUL device with an extension", [](const auto& folder) { return folder / L"nul.json"; },
               std::nullopt},
              {"the NUL device by its device path", [](const auto&) { return std::filesystem::path(L"\\\\.\\NUL"); },
               std::nullopt},
              // Wine's COM1 is the first Unix serial port, whose read waits for a byte.
              {"a serial port", [](const auto&) { return std::filesystem::path(L"COM1"); }, std::nullopt,
               [](const std::filesystem::path&) {}, true},
          },
  };
}

}  // namespace zelk::testing

namespace zelk {
namespace {

// ---- The state file beyond the contract ------------------------------------------------------------

// A named pipe in the file's place, whose server never writes: the read neither waits for it
// nor takes what it sends.
TEST(Win32StateFile, ANamedPipeIsRefusedWithoutWaitingForItsServer) {
  const std::wstring name = L"\\\\.\\pipe\\" + win32::widen(unique_id("pipe"));
  win32::UniqueHandle server(
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_NE(server.get(), INVALID_HANDLE_VALUE);
  expect_read_as(read_within(name, std::chrono::seconds(5), [&](const std::filesystem::path&) { server.reset(); }),
                 std::nullopt);
}

// Files of the Unix side that the suite's setup made (wine-suite): under Wine a Unix symbolic
// link is what a Windows link is, followed to whatever it names.
TEST(Win32StateFile, LinksAreReadAsWhatTheyNameAndOnlyARegularFileIsRead) {
  const char* specials = std::getenv("ZELK_TEST_UNIX_SPECIALS");
  if (specials == nullptr) {
    GTEST_SKIP() << "run by the suite (wine-suite), which makes the Unix files";
  }
  const std::filesystem::path folder = win32::widen(specials);
  struct Case {
    const wchar_t* name;
    std::optional<std::string> content;  // nothing: invalid input
  };
  for (const Case& c : {Case{L"link-to-file", "{}"}, Case{L"link-to-folder", std::nullopt},
                        Case{L"link-to-zero", std::nullopt}, Case{L"fifo", std::nullopt}}) {
    SCOPED_TRACE(win32::narrow(c.name));
    expect_read_as(read_within(folder / c.name, std::chrono::seconds(10), [](const std::filesystem::path&) {}),
                   c.content);
  }
}

TEST(Win32StateFile, FilesHeldOpenByOthersSharingEverything) {
  ContractDir dir;
  const auto path = dir.path() / L".window-state.json";
  write_text(path, "old");
  constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  // The program reads a file that another program is writing.
  {
    win32::UniqueHandle writer(
        CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);
    auto content = read_whole_file(path);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, "old");
  }

  // Whether a file held open may be replaced depends on the system's file semantics; either
  // way the reader sees all of one content, and no temporary file is left behind.
  win32::UniqueHandle reader(
      CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(reader.get(), INVALID_HANDLE_VALUE);
  const bool replaced = replace_file(path, "new").has_value();
  reader.reset();
  EXPECT_EQ(read_text(path), replaced ? "new" : "old");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{".window-state.json"});
}

// A scanner or an indexer opens a file without delete sharing for a moment, which refuses any
// move over it: the replacement tries again for about a second, and keeps the old content when
// the file is still held after that.
TEST(Win32StateFile, AFileHeldWithoutDeleteSharingIsReplacedOnceItIsLetGo) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> held_for;  // none: until the replacement has given up
    bool replaced;
  };
  const Case cases[] = {
      {"let go at once", std::chrono::milliseconds(0), true},
      {"let go after a quarter of a second", std::chrono::milliseconds(250), true},
      {"let go after most of a second", std::chrono::milliseconds(700), true},
      {"held for good", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContractDir dir;
    const auto path = dir.path() / L".window-state.json";
    write_text(path, "old");
    win32::UniqueHandle holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
    std::thread letting_go;
    if (c.held_for) {
      letting_go = std::thread([&holder, delay = *c.held_for] {
        std::this_thread::sleep_for(delay);
        holder.reset();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto outcome = replace_file(path, "new");
    const auto took = std::chrono::steady_clock::now() - started;
    if (letting_go.joinable()) {
      letting_go.join();
    }
    holder.reset();
    EXPECT_EQ(outcome.has_value(), c.replaced) << (outcome ? std::string() : outcome.error().message);
    EXPECT_EQ(read_text(path), c.replaced ? "new" : "old") << "never a part, never nothing";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{".window-state.json"});
    if (!c.replaced) {
      EXPECT_GE(took, std::chrono::milliseconds(800)) << "it waited about a second before it gave up";
      EXPECT_LT(took, std::chrono::seconds(3));
      EXPECT_EQ(outcome.error().code, ErrorCode::io);
    }
  }
}

// ---- The facility over real windows, across runs -----------------------------------------------------

WindowEntry main_entry() {
  WindowEntry e;
  e.label = "main";
  e.options.title = "ZELK";
  e.options.width = 640;
  e.options.height = 480;
  e.options.min_width = 320;
  e.options.min_height = 240;
  e.options.center = true;
  e.options.visible = false;
  return e;
}

// One run of a program made as the real one is, as far as the window state goes: the facility
// registered with the program's settings, the main window restored right after its creation,
// then `body`, then the window closed, which ends the run and writes the state file.
void run_once(const std::string& id, const std::function<void(Window&)>& body) {
  std::thread([&] {
    auto shell = create_shell();
    auto facility =
        std::make_unique<WindowStateFacility>(WindowStateSettings{.mask = ALL_BUT_VISIBLE,
                                                                  .skip_list = {"main"},
                                                                  .deny_list = {},
                                                                  .file_name = std::string(DEFAULT_STATE_FILE_NAME)});
    WindowStateFacility* state = facility.get();
    shell->register_facility(std::move(facility));
    ApplicationContext context;
    context.config.identifier = id;
    auto app = shell->build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;
    const int code = shell->run([&](const AppHandle& running) {
      auto window = running->create_window(main_entry());
      ASSERT_TRUE(window) << window.error().message;
      (void)state->restore_window_state(**window, ALL_BUT_VISIBLE);
      body(**window);
      PostMessageW(win32::native_window(**window), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(code, 0);
  }).join();
}

class Win32WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = unique_id("runs");
    auto dir = win32::app_config_dir(id_);
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string id_;
  std::filesystem::path dir_;
};

TEST_F(Win32WindowState, GeometryOfOneRunIsWhereTheNextStarts) {
  struct Case {
    const char* name;
    std::function<void(Window&)> first_run;
    std::function<void(Window&)> check_next_run;  // after the restore, before anything else
  };
  const std::vector<Case> cases = {
      {"moved and resized",
       [](Window& w) {
         ASSERT_TRUE(w.show());
         ASSERT_TRUE(w.set_outer_position({120, 80}));
         ASSERT_TRUE(w.set_inner_size({700, 500}));
       },
       [](Window& w) {
         EXPECT_EQ(w.outer_position(), Result<PhysicalPosition>(PhysicalPosition{120, 80}));
         EXPECT_EQ(w.inner_size(), Result<PhysicalSize>(PhysicalSize{700, 500}));
         EXPECT_EQ(w.is_visible(), Result<bool>(false)) << "a restore never shows the window";
       }},
      {"closed in fullscreen", [](Window& w) { ASSERT_TRUE(w.set_fullscreen(true)); },
       [](Window& w) { EXPECT_EQ(w.is_fullscreen(), Result<bool>(true)); }},
      {"closed without decorations", [](Window& w) { ASSERT_TRUE(w.set_decorations(false)); },
       [](Window& w) { EXPECT_EQ(w.is_decorated(), Result<bool>(false)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    run_once(id_, c.first_run);
    const std::string file = read_text(dir_ / DEFAULT_STATE_FILE_NAME);
    auto table = parse_state_file(file);
    ASSERT_TRUE(table) << file;
    EXPECT_TRUE(table->contains("main")) << file;
    run_once(id_, c.check_next_run);
  }
}

TEST_F(Win32WindowState, WindowClosedMaximizedReopensMaximizedOverTheRectangleItHadBefore) {
  run_once(id_, [](Window& w) {
    ASSERT_TRUE(w.show());
    ASSERT_TRUE(w.set_outer_position({150, 90}));
    ASSERT_TRUE(w.set_inner_size({600, 450}));
    ASSERT_TRUE(w.maximize());
    ASSERT_EQ(w.is_maximized(), Result<bool>(true));
  });
  // Restored maximized and closed maximized again: the rectangle to go back to survives both.
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    run_once(id_, [](Window& w) {
      EXPECT_EQ(w.is_visible(), Result<bool>(false)) << "a restore never shows the window";
      ASSERT_TRUE(w.show());
      EXPECT_EQ(w.is_maximized(), Result<bool>(true));
    });
    auto table = parse_state_file(read_text(dir_ / DEFAULT_STATE_FILE_NAME));
    ASSERT_TRUE(table && table->contains("main"));
    const WindowSnapshot& main = table->at("main");
    EXPECT_TRUE(main.maximized);
    EXPECT_EQ(main.prev_x, 150);
    EXPECT_EQ(main.prev_y, 90);
    EXPECT_EQ(main.width, 600u);
    EXPECT_EQ(main.height, 450u);
  }
  run_once(id_, [](Window& w) {
    ASSERT_TRUE(w.show());
    ShowWindow(win32::native_window(w), SW_RESTORE);
    EXPECT_EQ(w.outer_position(), Result<PhysicalPosition>(PhysicalPosition{150, 90}));
    EXPECT_EQ(w.inner_size(), Result<PhysicalSize>(PhysicalSize{600, 450}));
  });
}

TEST_F(Win32WindowState, SavedPlaceOnNoConnectedMonitorIsNotApplied) {
  WindowSnapshot saved;
  saved.width = 500;
  saved.height = 400;
  saved.x = -30000;
  saved.y = -30000;
  saved.prev_x = -30000;
  saved.prev_y = -30000;
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(replace_file(dir_ / DEFAULT_STATE_FILE_NAME, serialize_state_file(StateTable{{"main", saved}})));
  run_once(id_, [](Window& w) {
    auto position = w.outer_position();
    ASSERT_TRUE(position);
    EXPECT_GT(position->x, -1000) << "the window keeps the place it was created at";
    EXPECT_EQ(w.inner_size(), Result<PhysicalSize>(PhysicalSize{500, 400})) << "the size still applies";
  });
}

TEST_F(Win32WindowState, FirstRunWithoutAFileRecordsTheWindowAsItWasCreated) {
  run_once(id_, [](Window&) {});
  auto table = parse_state_file(read_text(dir_ / DEFAULT_STATE_FILE_NAME));
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->contains("main"));
  const WindowSnapshot& main = table->at("main");
  EXPECT_EQ(main.width, 640u * GetDpiForSystem() / 96);
  EXPECT_EQ(main.height, 480u * GetDpiForSystem() / 96);
  EXPECT_FALSE(main.maximized);
  EXPECT_FALSE(main.fullscreen);
  EXPECT_TRUE(main.decorated);
}

}  // namespace
}  // namespace zelk
