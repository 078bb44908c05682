// The default window icon on Windows: the program's icon resource 32512 at the system's
// large-icon size, as the RGBA image of the application context.
#pragma once

#include <windows.h>

#include <optional>

#include "app/context.h"

namespace zelk::win32 {

inline constexpr int APPLICATION_ICON_ID = 32512;

// Loads icon `resource_id` of `module` at the given metric (32 for a metric below 1). Any
// failure gives nothing.
[[nodiscard]] std::optional<Icon> load_icon_resource(HMODULE module, int resource_id, int metric_width,
                                                     int metric_height);

// The colour bitmap of `icon` as RGBA; when every alpha byte is 0 the transparency comes from
// the mask (opaque where the mask is 0).
[[nodiscard]] std::optional<Icon> icon_to_rgba(HICON icon);

}  // namespace zelk::win32
