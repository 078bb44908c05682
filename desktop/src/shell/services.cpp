/*
 * Saves a file whose folder may be missing, and words failures for reports.
 */
#include "shell/services.h"

#include <system_error>

namespace zelk {

Result<> replace_file_creating_folder(FileStore& files, const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // An existing folder also makes create_directories return false, so only the code shows failure.
  if (error) {
    return fail(ErrorCode::io, "cannot create " + path.parent_path().string() + ": " + error.message());
  }
  return files.replace_file(path, bytes);
}

std::string report_line(std::string_view cause, const Error& error) {
  std::string line = "zelk-desktop: ";
  line += cause;
  // With no message the line ends at the cause, without a trailing colon.
  if (!error.message.empty()) {
    line += ": ";
    line += error.message;
  }
  return line;
}

}  // namespace zelk
