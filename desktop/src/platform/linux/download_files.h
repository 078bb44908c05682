// The file operations of downloads on POSIX: exclusive creation, and a move that never replaces
// (renameat2 with RENAME_NOREPLACE, or a hard link and an unlink where the file system has no
// such rename).
#pragma once

#include <memory>

#include "download/download.h"

namespace zelk::linux_os {

[[nodiscard]] std::shared_ptr<DownloadFiles> create_download_files();

}  // namespace zelk::linux_os
