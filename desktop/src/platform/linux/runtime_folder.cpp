/*
 * Chooses the folder where copies of an application meet, and makes it where needed. The two
 * functions that take only an app id read the environment and the effective uid, then pass them on
 * to the prepare functions. A folder made here must pass private_folder, while an absolute
 * XDG_RUNTIME_DIR is returned without those checks.
 */
#include "platform/linux/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/io_error.h"

namespace zelk::linux_os {
namespace {

// Makes `dir` with mode 0700 where missing, then accepts it only as a real folder of `uid` that
// nobody else may enter.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, uid_t uid) {
  // Making the folder comes first, with no look beforehand: if another copy makes it at the same
  // moment, this call gets EEXIST and goes on to the same checks.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // A restrictive umask may have taken the owner's own bits away.
    if (::chmod(dir.c_str(), 0700) != 0) {
      return fail(ErrorCode::io, errno_text(dir.native(), errno));
    }
  } else if (errno != EEXIST) {
    return fail(ErrorCode::io, errno_text("cannot make " + dir.native(), errno));
  }
  struct stat status{};
  // lstat judges a symlink itself, so one that points to a good folder still fails the next check.
  if (::lstat(dir.c_str(), &status) != 0) {
    return fail(ErrorCode::io, errno_text(dir.native(), errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return fail(ErrorCode::refused, dir.native() + " is not a folder");
  }
  if (status.st_uid != uid) {
    return fail(ErrorCode::refused, dir.native() + " belongs to another user");
  }
  // The mask keeps the setuid, setgid and sticky bits too, so 0750 and 02700 are both refused. A
  // folder that already existed is never changed to fit.
  if ((status.st_mode & 07777) != 0700) {
    return fail(ErrorCode::refused, dir.native() + " is open to other users");
  }
  return dir;
}

}  // namespace

Result<std::filesystem::path> prepare_runtime_dir(const char* xdg_runtime_dir,
                                                  const std::filesystem::path& fallback_parent, std::string_view app_id,
                                                  uid_t uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    return std::filesystem::path(xdg_runtime_dir);
  }
  // The uid keeps users of a shared parent apart: "demo" for uid 1000 under /tmp gives
  // /tmp/demo-1000.
  return private_folder(fallback_parent / (std::string(app_id) + "-" + std::to_string(uid)), uid);
}

Result<std::filesystem::path> session_runtime_dir(std::string_view app_id) {
  return prepare_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", app_id, ::geteuid());
}

Result<std::filesystem::path> prepare_private_dir(const std::filesystem::path& home, std::string_view app_id,
                                                  uid_t uid) {
  if (home.empty() || !home.is_absolute()) {
    return fail(ErrorCode::not_found, "no home folder");
  }
  // The parents are the user's own; only the last folder is checked.
  const std::filesystem::path cache = home / ".cache";
  const std::filesystem::path app = cache / std::string(app_id);
  // mkdir makes one level at a time, so the outer folder must come first.
  for (const auto& parent : {cache, app}) {
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(ErrorCode::io, errno_text("cannot make " + parent.native(), errno));
    }
  }
  return private_folder(app / "instance", uid);
}

Result<std::filesystem::path> home_private_dir(std::string_view app_id) {
  const uid_t uid = ::geteuid();
  std::filesystem::path home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
    home = value;
  } else {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null `found`. `home` then stays empty, which
    // prepare_private_dir reports as not_found.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return prepare_private_dir(home, app_id, uid);
}

}  // namespace zelk::linux_os
