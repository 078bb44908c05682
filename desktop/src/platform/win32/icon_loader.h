// The default window icon on Windows: the program's icon resource 32512 at the system's
// large-icon size, as the RGBA image of the application context.
#pragma once

#include <windows.h>

#include <optional>

#include "config/config.h"
#include "platform/win32/handle.h"

namespace zelk::win32 {

inline constexpr int APPLICATION_ICON_ID = 32512;

// Loads icon `resource_id` of `module` at the given metric (32 for a metric below 1). Any
// failure gives nothing.
[[nodiscard]] std::optional<Icon> load_icon_resource(HMODULE module, int resource_id, int metric_width,
                                                     int metric_height);

// The colour bitmap of `icon` as RGBA; when every alpha byte is 0 the transparency comes from
// the mask (opaque where the mask is 0).
[[nodiscard]] std::optional<Icon> icon_to_rgba(HICON icon);

// An icon made from an RGBA image (the application context's default window icon), or null when
// the image is malformed or the system cannot make it.
[[nodiscard]] UniqueIcon icon_from_rgba(const Icon& image);

}  // namespace zelk::win32
