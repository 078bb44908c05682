// The window state on Windows: the state file's reads and replacements through the Win32 file
// API, and the window-state facility over real windows of the shell, across two runs that
// share the state file in the prefix's roaming application data.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "platform/win32/handle.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "shell/durable_file.h"
#include "shell/shell.h"
#include "state/window_state.h"

namespace zelk {
namespace {

std::string unique_id(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("example.zelk.wine.state.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter++);
}

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    // A non-ASCII name: paths travel as UTF-16 all the way.
    path_ = std::filesystem::path(base) / win32::widen(unique_id("files") + " \xc3\xa9");
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.push_back(item.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string patterned(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(i * 7 % 251);
  }
  return text;
}

// ---- The state file -------------------------------------------------------------------------------

TEST(Win32StateFile, ReadsWholeFilesOfAnySize) {
  TempFolder dir;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, READ_BUFFER_SIZE - 1, READ_BUFFER_SIZE,
                             READ_BUFFER_SIZE + 1, 3 * READ_BUFFER_SIZE + 17}) {
    SCOPED_TRACE("length " + std::to_string(length));
    write_text(dir.path() / L"file", patterned(length));
    auto content = read_whole_file(dir.path() / L"file");
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, patterned(length));
  }
}

TEST(Win32StateFile, ReportsWhatCannotBeRead) {
  TempFolder dir;
  std::filesystem::create_directory(dir.path() / L"folder");
  struct Case {
    const char* name;
    std::filesystem::path path;
    ErrorCode code;
  };
  for (const Case& c : {Case{"missing file", dir.path() / L"missing", ErrorCode::not_found},
                        Case{"missing folder", dir.path() / L"missing" / L"file", ErrorCode::not_found},
                        Case{"a folder", dir.path() / L"folder", ErrorCode::io}}) {
    SCOPED_TRACE(c.name);
    auto content = read_whole_file(c.path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().code, c.code);
  }
}

TEST(Win32StateFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempFolder dir;
  const auto path = dir.path() / L".window-state.json";
  struct Step {
    const char* name;
    std::string content;
  };
  for (const Step& step : {Step{"creates a missing file", patterned(3 * READ_BUFFER_SIZE)},
                           Step{"replaces a longer file with a shorter one", "{}"}, Step{"replaces with nothing", ""},
                           Step{"replaces again", "{\n  \"main\": []\n}"}}) {
    SCOPED_TRACE(step.name);
    auto replaced = replace_file(path, step.content);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(read_text(path), step.content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::wstring>{L".window-state.json"});
  }
}

TEST(Win32StateFile, FilesHeldOpenByOthersSharingEverything) {
  TempFolder dir;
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
  EXPECT_EQ(names_in(dir.path()), std::vector<std::wstring>{L".window-state.json"});
}

TEST(Win32StateFile, FailedReplacementKeepsTheOldStateAndRemovesItsTemporaryFile) {
  TempFolder dir;
  // A folder in the file's place cannot be moved over, after the temporary file was written.
  const auto blocked = dir.path() / L".window-state.json";
  std::filesystem::create_directory(blocked);
  write_text(blocked / L"inside", "kept");
  write_text(dir.path() / L"neighbour", "untouched");
  auto replaced = replace_file(blocked, "new content");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, ErrorCode::io);
  EXPECT_EQ(read_text(blocked / L"inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::wstring>{L".window-state.json", L"neighbour"}));

  auto no_folder = replace_file(dir.path() / L"missing" / L".window-state.json", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / L"missing"));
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
