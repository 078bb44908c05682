// POSIX file access for the state file: open/read/write retried on EINTR; reads only of a
// regular file of bounded size, opened with O_NONBLOCK so that a FIFO put in its place cannot
// hold the program in open; replacement through mkostemp in the target's folder (same file
// system, so rename is atomic), fsync before the rename, and an fsync of the folder afterwards so
// the rename itself survives a power loss.
#include "shell/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/eintr.h"
#include "platform/linux/io_error.h"
#include "platform/linux/unique_fd.h"
#include "text/text.h"

namespace zelk {
namespace {

using linux_os::retry_on_eintr;
using linux_os::UniqueFd;
using linux_os::write_all;

// Removes the temporary file unless the rename has taken it over.
class TempFileOwner {
 public:
  explicit TempFileOwner(std::string path) : path_(std::move(path)) {}
  ~TempFileOwner() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  TempFileOwner(const TempFileOwner&) = delete;
  TempFileOwner& operator=(const TempFileOwner&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

using linux_os::io_error;

constexpr std::string_view TEMPORARY_SUFFIX = ".XXXXXX";

// A name mkostemp made from `target`'s: the target's name, a dot and six letters or digits.
bool is_temporary_of(const std::string& name, const std::string& target) {
  if (name.size() != target.size() + TEMPORARY_SUFFIX.size() || !name.starts_with(target) ||
      name[target.size()] != '.') {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(target.size()) + 1, name.end(),
                     zelk::text::is_ascii_alphanumeric);
}

// Temporary files of `path` left by a replacement that never finished. Only one copy of the
// program writes the file, so none of them is in use.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string target = path.filename().string();
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    struct stat status{};
    if (is_temporary_of(entry.filename().string(), target) && ::lstat(entry.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
      ::unlink(entry.c_str());
    }
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (!fd) {
    return fail(errno == ENOENT ? ErrorCode::not_found : ErrorCode::io,
                "cannot open " + path.string() + ": " + std::strerror(errno));
  }
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) {
    return io_error("cannot read", path, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return fail(ErrorCode::invalid_input, path.string() + " is not a regular file");
  }
  const auto too_large = [&] {
    return fail(ErrorCode::invalid_input,
                path.string() + " is larger than " + std::to_string(MAX_WHOLE_FILE_SIZE) + " bytes");
  };
  if (static_cast<std::uintmax_t>(status.st_size) > MAX_WHOLE_FILE_SIZE) {
    return too_large();
  }
  std::string content;
  std::array<char, READ_BUFFER_SIZE> buffer{};
  for (;;) {
    const ssize_t got = retry_on_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    if (got < 0) {
      return io_error("cannot read", path, errno);
    }
    if (got == 0) {
      return content;
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > MAX_WHOLE_FILE_SIZE) {
      return too_large();
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  remove_stale_temporaries(path);
  std::string pattern = path.string() + std::string(TEMPORARY_SUFFIX);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return io_error("cannot create a temporary file for", path, errno);
  }
  TempFileOwner temp(name.data());

  if (!write_all(fd.get(), bytes.data(), bytes.size())) {
    return io_error("cannot write", temp.path(), errno);
  }
  if (::fsync(fd.get()) != 0) {
    return io_error("cannot flush", temp.path(), errno);
  }
  if (fd.close_checked() != 0) {
    return io_error("cannot close", temp.path(), errno);
  }
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    return io_error("cannot rename over", path, errno);
  }
  temp.release();

  // The new content is in place now; a failure to make the folder entry durable changes nothing
  // a reader can see, so it is not reported.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) {
    ::fsync(dir.get());
  }
  return {};
}

}  // namespace zelk
