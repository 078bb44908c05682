#include <filesystem>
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

TEST(DurableFile, ReportsWhatCannotBeRead) {
  TempDir dir;
  auto missing = read_whole_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::not_found);

  std::filesystem::create_directory(dir.path() / "folder");
  auto folder = read_whole_file(dir.path() / "folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code, ErrorCode::io);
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
