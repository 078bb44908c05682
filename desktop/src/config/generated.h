// What the build generates from the configuration and the front-end folder (zelk-pack).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "config/config.h"

namespace zelk::generated {

[[nodiscard]] AppConfig compiled_app_config();
[[nodiscard]] std::span<const AssetEntry> compiled_assets();
[[nodiscard]] std::span<const std::string_view> compiled_global_script_hashes();
// The front-end folder's offline.html, as stored, placeholder included.
[[nodiscard]] std::string_view offline_page_template();
// desktop/icons/32x32.png
[[nodiscard]] std::span<const std::uint8_t> default_window_icon_png();

}  // namespace zelk::generated
