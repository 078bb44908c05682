// The default window icon, made by the platform from the program's own icon.
#pragma once

#include <optional>

#include "config/config.h"

namespace zelk {

// Any failure gives nothing; the windows then keep the platform's default icon.
[[nodiscard]] std::optional<Icon> load_default_window_icon();

}  // namespace zelk
