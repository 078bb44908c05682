// Where the instance channel keeps its lock and socket: the session's runtime folder, or a
// folder of the user's own, checked to be private, where there is none or it cannot be used.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "shell/error.h"

namespace zelk::linux_os {

// The folder for the lock and the socket: `xdg_runtime_dir` when it is an absolute path (it is
// the session's own folder and is taken as it is); otherwise <fallback_parent>/<app id>-<uid>,
// created with mode 0700 and refused unless it is a real folder (not a symlink) owned by `uid`
// with mode exactly 0700.
[[nodiscard]] Result<std::filesystem::path> prepare_runtime_dir(const char* xdg_runtime_dir,
                                                                const std::filesystem::path& fallback_parent,
                                                                std::string_view app_id, uid_t uid);

// prepare_runtime_dir with this process's XDG_RUNTIME_DIR, /tmp and effective uid.
[[nodiscard]] Result<std::filesystem::path> session_runtime_dir(std::string_view app_id);

// The private folder for when the runtime folder cannot be used: <home>/.cache/<app id>/instance,
// made with mode 0700 where missing, and refused unless it is a real folder owned by `uid` with
// mode exactly 0700. Nobody else can make it beforehand, as nobody else writes in the home.
[[nodiscard]] Result<std::filesystem::path> prepare_private_dir(const std::filesystem::path& home,
                                                                std::string_view app_id, uid_t uid);

// prepare_private_dir with this process's home ($HOME when absolute, else the user database's)
// and effective uid.
[[nodiscard]] Result<std::filesystem::path> home_private_dir(std::string_view app_id);

}  // namespace zelk::linux_os
