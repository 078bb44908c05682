// Whole-file reads and crash-safe replacement of the state file. Implemented once per platform;
// the core reaches them through the platform's FileStore (shell/services.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace zelk {

inline constexpr std::size_t READ_BUFFER_SIZE = 8 * 1024;
inline constexpr std::size_t MAX_WHOLE_FILE_SIZE = 1024 * 1024;

// The file's whole content, read through a buffer of READ_BUFFER_SIZE bytes. Only a regular file
// (a symlink counts as what it points to) of at most MAX_WHOLE_FILE_SIZE bytes is read, and it
// is opened without waiting: anything else (a FIFO, a device, a folder, a larger file) is an
// invalid_input error, as unreadable as a missing file.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to a new temporary file in the same folder, flushes it to the disk and renames
// it over `path`, so a reader (or a crash) sees the old content or the new one, never a part.
// On failure the temporary file is removed and `path` is untouched. The folder must exist.
// Temporary files of `path` that an earlier replacement left behind (a crash in the middle) are
// removed first.
[[nodiscard]] Result<> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelk
