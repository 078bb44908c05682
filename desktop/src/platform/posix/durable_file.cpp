// POSIX file access for the state file: open/read/write retried on EINTR; replacement through
// mkostemp in the target's folder (same file system, so rename is atomic), fsync before the
// rename, and an fsync of the folder afterwards so the rename itself survives a power loss.
#include "shell/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/eintr.h"
#include "platform/posix/unique_fd.h"

namespace zelk {
namespace {

using posix::retry_on_eintr;
using posix::UniqueFd;
using posix::write_all;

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

std::unexpected<Error> io_error(const std::string& what, const std::filesystem::path& path, int error) {
  return fail(ErrorCode::io, what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    return fail(errno == ENOENT ? ErrorCode::not_found : ErrorCode::io,
                "cannot open " + path.string() + ": " + std::strerror(errno));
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
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string pattern = path.string() + ".XXXXXX";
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
