// The durable file's contract (shell/durable_file.h) as one table of cases for every platform. A
// platform's suite includes this file once, which defines the tests, and defines
// durable_file_platform() with what only that platform has: the names its temporary files take
// and the places in the file's stead that only it can make.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/file_text.h"
#include "fakes/temp_dir.h"
#include "shell/durable_file.h"

namespace zelk::testing {

// Something put in the file's place, and what reading it gives.
struct PlaceCase {
  std::string name;
  // Makes the thing in `folder` and answers its path.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
  std::optional<std::string> content;  // nothing: refused as invalid input
  // Ends whatever a read that waited would wait for, so that its thread can be joined.
  std::function<void(const std::filesystem::path& path)> unblock = [](const std::filesystem::path&) {};
  bool may_be_absent = false;  // a device this machine need not have
};

struct DurableFilePlatform {
  // UTF-8 names beside the file `.window-state.json`: temporary files an earlier replacement
  // left behind (the next one removes them), names that only look so (kept), and a name of the
  // first kind that a folder takes (kept: nothing the program made).
  std::vector<std::string> stale_temporaries;
  std::vector<std::string> look_alikes;
  std::string temporary_named_folder;
  std::vector<PlaceCase> places;
};

[[nodiscard]] DurableFilePlatform durable_file_platform();

}  // namespace zelk::testing

namespace zelk {
namespace {

using testing::folder_names;
using testing::PlaceCase;
using testing::read_text;
using testing::utf8_path;
using testing::write_text;

constexpr const char* FILE_NAME = ".window-state.json";

// A non-ASCII folder name: paths travel whole (as UTF-16 on Windows) all the way.
class ContractDir : public testing::TempDir {
 public:
  ContractDir() : TempDir("zelk-durable \xc3\xa9") {}
};

std::string patterned(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(i * 7 % 251);
  }
  return text;
}

// A read on a thread of its own, waited for at most `limit`; then `unblock` ends whatever it
// still waits for, so that the thread can be joined either way.
struct TimedRead {
  bool in_time;
  Result<std::string> content;
};
TimedRead read_within(const std::filesystem::path& path, std::chrono::milliseconds limit,
                      const std::function<void(const std::filesystem::path&)>& unblock) {
  std::promise<Result<std::string>> result;
  std::future<Result<std::string>> done = result.get_future();
  std::thread reader([&] { result.set_value(read_whole_file(path)); });
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  unblock(path);
  reader.join();
  return {in_time, done.get()};
}

// The read came in time, with `content`, or (nothing) refused as invalid input.
void expect_read_as(const TimedRead& read, const std::optional<std::string>& content) {
  EXPECT_TRUE(read.in_time) << "the read waited";
  if (content) {
    ASSERT_TRUE(read.content) << read.content.error().message;
    EXPECT_EQ(*read.content, *content);
  } else {
    ASSERT_FALSE(read.content) << read.content->size() << " bytes read";
    EXPECT_EQ(read.content.error().code, ErrorCode::invalid_input) << read.content.error().message;
  }
}

TEST(DurableFile, ReadsWholeFilesOfAnySize) {
  ContractDir dir;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, READ_BUFFER_SIZE - 1, READ_BUFFER_SIZE,
                             READ_BUFFER_SIZE + 1, 3 * READ_BUFFER_SIZE + 17}) {
    SCOPED_TRACE("length " + std::to_string(length));
    write_text(dir.path() / "file", patterned(length));
    auto content = read_whole_file(dir.path() / "file");
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, patterned(length));
  }
}

TEST(DurableFile, ReportsWhatCannotBeRead) {
  ContractDir dir;
  for (const auto& path : {dir.path() / "missing", dir.path() / "missing" / "file"}) {
    SCOPED_TRACE(testing::utf8_text(path));
    auto content = read_whole_file(path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().code, ErrorCode::not_found);
  }
}

// Whatever sits in the file's place, reading returns at once: a regular file of at most the cap
// is read, and anything else is invalid input, as unreadable as a corrupt file. It neither waits
// for a writer nor reads without end.
TEST(DurableFile, ReadsOnlyARegularFileOfBoundedSize) {
  const auto sized = [](const char* name, std::uintmax_t size) {
    return [name, size](const std::filesystem::path& folder) {
      write_text(folder / name, "");
      std::filesystem::resize_file(folder / name, size);
      return folder / name;
    };
  };
  std::vector<PlaceCase> cases = {
      {"a folder",
       [](const auto& folder) {
         std::filesystem::create_directory(folder / "state");
         return folder / "state";
       },
       std::nullopt},
      {"a 100 MB file", sized("huge", 100 * 1000 * 1000), std::nullopt},
      {"one byte over the cap", sized("large", MAX_WHOLE_FILE_SIZE + 1), std::nullopt},
      {"exactly the cap", sized("full", MAX_WHOLE_FILE_SIZE), std::string(MAX_WHOLE_FILE_SIZE, '\0')},
  };
  for (auto& place : testing::durable_file_platform().places) {
    cases.push_back(std::move(place));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContractDir dir;
    const auto path = c.make(dir.path());
    const auto read = read_within(path, std::chrono::seconds(10), c.unblock);
    if (c.may_be_absent && !read.content && read.content.error().code == ErrorCode::not_found) {
      continue;
    }
    expect_read_as(read, c.content);
  }
}

TEST(DurableFile, ReplacesContentAndLeavesNoTemporaryFile) {
  ContractDir dir;
  const auto path = dir.path() / FILE_NAME;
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
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{FILE_NAME});
  }
}

// A crash between the temporary file's creation and the rename leaves it behind; the next save
// removes it, and only files of exactly the names this program gives them.
TEST(DurableFile, ReplacementRemovesTemporaryFilesAnEarlierOneLeft) {
  const auto platform = testing::durable_file_platform();
  ASSERT_FALSE(platform.stale_temporaries.empty());
  ContractDir dir;
  const auto path = dir.path() / FILE_NAME;
  write_text(path, "old");
  for (const auto& name : platform.stale_temporaries) write_text(dir.path() / utf8_path(name), "partial");
  for (const auto& name : platform.look_alikes) write_text(dir.path() / utf8_path(name), "kept");
  const auto folder = dir.path() / utf8_path(platform.temporary_named_folder);
  std::filesystem::create_directory(folder);
  write_text(folder / "inside", "kept");

  auto replaced = replace_file(path, "new");
  ASSERT_TRUE(replaced) << replaced.error().message;

  std::vector<std::string> expected = platform.look_alikes;
  expected.emplace_back(FILE_NAME);
  expected.push_back(platform.temporary_named_folder);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(read_text(folder / "inside"), "kept");
}

TEST(DurableFile, FailedReplacementKeepsTheOldStateAndRemovesItsTemporaryFile) {
  ContractDir dir;
  // A folder in the file's place cannot be renamed over, after the temporary file was written.
  const auto blocked = dir.path() / FILE_NAME;
  std::filesystem::create_directory(blocked);
  write_text(blocked / "inside", "kept");
  write_text(dir.path() / "neighbour", "untouched");

  auto replaced = replace_file(blocked, "new content");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, ErrorCode::io);
  EXPECT_EQ(read_text(blocked / "inside"), "kept");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{FILE_NAME, "neighbour"}));

  auto no_folder = replace_file(dir.path() / "missing" / FILE_NAME, "x");
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zelk
