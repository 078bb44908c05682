// The error of a failed system call on a file: what was tried, the path and the system's text.
#pragma once

#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace zelk::posix {

inline std::unexpected<Error> io_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fail(ErrorCode::io, std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace zelk::posix
