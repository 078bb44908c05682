#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/durable_file.h"
#include "temp_dir.h"

namespace zelk {
namespace {

using testing::folder_names;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string patterned(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(i * 7 % 251);
  }
  return text;
}

TEST(DurableFile, ReadsWholeFilesOfAnySize) {
  TempDir dir;
  const std::vector<std::size_t> lengths = {
      0, 1, READ_BUFFER_SIZE - 1, READ_BUFFER_SIZE, READ_BUFFER_SIZE + 1, 3 * READ_BUFFER_SIZE + 17};
  for (std::size_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    const auto path = dir.path() / "file";
    write_text(path, patterned(length));
    auto content = read_whole_file(path);
    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, patterned(length));
  }
}

// A file of `size` bytes that takes no room on the disk.
void make_sparse(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(DurableFile, ReportsWhatCannotBeRead) {
  TempDir dir;
  auto missing = read_whole_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::not_found);
}

// Whatever sits in the file's place, reading returns at once with an error: it neither waits for
// a writer nor reads without end.
TEST(DurableFile, ReadsOnlyARegularFileOfBoundedSize) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool readable;
  };
  const auto cap = static_cast<off_t>(MAX_WHOLE_FILE_SIZE);
  const std::vector<Case> cases = {
      {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }, false},
      {"a FIFO nobody writes to", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a symlink to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }, false},
      {"a 100 MB file", [](const auto& path) { make_sparse(path, 100 * 1000 * 1000); }, false},
      {"one byte over the cap", [&](const auto& path) { make_sparse(path, cap + 1); }, false},
      {"exactly the cap", [&](const auto& path) { make_sparse(path, cap); }, true},
      {"a symlink to a regular file",
       [](const auto& path) {
         write_text(path.parent_path() / "target", "{}");
         std::filesystem::create_symlink("target", path);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / ".state.json";
    c.make(path);
    auto content = read_whole_file(path);
    EXPECT_EQ(content.has_value(), c.readable);
    if (!content) {
      EXPECT_EQ(content.error().code, ErrorCode::invalid_input) << content.error().message;
    }
  }
}

TEST(DurableFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.path() / ".state.json";
  struct Step {
    const char* name;
    std::string content;
  };
  const std::vector<Step> steps = {
      {"creates a missing file", patterned(3 * READ_BUFFER_SIZE)},
      {"replaces a longer file with a shorter one", "{}"},
      {"replaces with nothing", ""},
      {"replaces again", "{\n  \"main\": []\n}"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto replaced = replace_file(path, step.content);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
    EXPECT_EQ(read_text(path), step.content);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{".state.json"});
  }
}

// A crash between the temporary file's creation and the rename leaves it behind; the next save
// removes it, and only such files.
TEST(DurableFile, ReplacementRemovesTemporaryFilesAnEarlierOneLeft) {
  TempDir dir;
  const auto path = dir.path() / ".state.json";
  write_text(path, "old");
  const std::vector<std::string> stale = {".state.json.a1B2c3", ".state.json.XXXXXX", ".state.json.000000"};
  const std::vector<std::string> others = {".state.json.bak",    ".state.json.a1B2c", ".state.json.a1B2c3d",
                                           ".state.json.a1-2c3", "other.json.a1B2c3", ".state.jsonXa1B2c3"};
  for (const auto& name : stale) write_text(dir.path() / name, "partial");
  for (const auto& name : others) write_text(dir.path() / name, "kept");
  // A folder of such a name is nothing this program made.
  std::filesystem::create_directory(dir.path() / ".state.json.f0lder");

  auto replaced = replace_file(path, "new");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;

  std::vector<std::string> expected = others;
  expected.push_back(".state.json");
  expected.push_back(".state.json.f0lder");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
  EXPECT_EQ(read_text(path), "new");
}

TEST(DurableFile, FailedReplacementKeepsTheOldStateAndRemovesItsTemporaryFile) {
  TempDir dir;
  // A folder in the file's place cannot be renamed over, after the temporary file was written.
  const auto blocked = dir.path() / ".state.json";
  std::filesystem::create_directory(blocked);
  write_text(blocked / "inside", "kept");
  write_text(dir.path() / "neighbour", "untouched");

  auto replaced = replace_file(blocked, "new content");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().code, ErrorCode::io);
  EXPECT_EQ(read_text(blocked / "inside"), "kept");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{".state.json", "neighbour"}));

  auto no_folder = replace_file(dir.path() / "missing" / ".state.json", "x");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zelk
