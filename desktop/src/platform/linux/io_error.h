// The errors of failed system calls: what was tried (on which file) and the system's text.
#pragma once

#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace zelk::linux_os {

// What failed and the system's text for `error`.
inline std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

inline std::unexpected<Error> io_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fail(ErrorCode::io, std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace zelk::linux_os
