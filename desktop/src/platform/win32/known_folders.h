// The per-user folders of the program on Windows: the known folders RoamingAppData (the
// configuration directory, home of the state file) and LocalAppData (the web view's profile),
// each joined with the application identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/error.h"

namespace zelk::win32 {

enum class KnownFolder { roaming_app_data, local_app_data };

[[nodiscard]] Result<std::filesystem::path> known_folder_path(KnownFolder folder);

[[nodiscard]] Result<std::filesystem::path> app_config_dir(std::string_view app_id);
[[nodiscard]] Result<std::filesystem::path> app_local_data_dir(std::string_view app_id);

}  // namespace zelk::win32
