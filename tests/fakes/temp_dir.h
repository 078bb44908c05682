// A fresh folder under the system's temporary folder, for tests on every platform: made for the
// owner alone, and removed with everything in it at the end. Also the names a folder holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelk::testing {

// Text of a path as UTF-8, the form names take in the tests on every platform.
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A path from UTF-8 text, on every platform (a Windows path is UTF-16 inside).
inline std::filesystem::path utf8_path(std::string_view text) { return {std::u8string(text.begin(), text.end())}; }

class TempDir {
 public:
  // `prefix` is UTF-8 and starts the folder's name; a random part follows it.
  explicit TempDir(std::string_view prefix = "zelk") {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::uint32_t suffix = random();
      auto candidate = base / utf8_path(std::string(prefix) + "-" + std::to_string(suffix));
      std::error_code error;
      // create_directory answers false for a folder that exists already: another name is tried.
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
        path_ = std::move(candidate);
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The names in a folder as UTF-8, sorted; none when it cannot be read.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zelk::testing
