/*
 * Creates, moves and removes download files without ever replacing one that exists. The system
 * call that takes a name also decides whether it was free, so no other program can slip in between
 * a check and the act. A taken name is answered with false, other failures with an error.
 */
#include "platform/linux/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/linux/io_error.h"

namespace zelk::linux_os {
namespace {

class PosixDownloadFiles final : public DownloadFiles {
 public:
  Result<> create_folder(const std::filesystem::path& folder) override {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return fail(ErrorCode::io, "cannot create " + folder.string() + ": " + error.message());
    }
    return {};
  }

  Result<bool> create_new(const std::filesystem::path& file) override {
    // With O_EXCL a symbolic link at this name counts as taken, even one that points nowhere.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EEXIST) {
        return false;
      }
      return io_error("cannot create", file, errno);
    }
    ::close(fd);
    return true;
  }

  Result<bool> move_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
    // Only a missing rename flag or system call leads to the fallback; a move to another file
    // system (EXDEV) is reported as an error, not turned into a copy.
    if (errno != EINVAL && errno != ENOSYS) {
      return io_error("cannot move to", to, errno);
    }
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) {
        return false;
      }
      return io_error("cannot move to", to, errno);
    }
    ::unlink(from.c_str());
    return true;
  }

  bool exists(const std::filesystem::path& file) override {
    struct stat status{};
    // lstat does not follow links, so a dangling one exists here, as it does for create_new.
    return ::lstat(file.c_str(), &status) == 0;
  }

  void remove(const std::filesystem::path& file) override { ::unlink(file.c_str()); }
};

}  // namespace

std::shared_ptr<DownloadFiles> create_download_files() { return std::make_shared<PosixDownloadFiles>(); }

}  // namespace zelk::linux_os
