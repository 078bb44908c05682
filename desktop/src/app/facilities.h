// The facilities of the startup sequence, in their fixed order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace zelk {

// Single instance (with on_second_instance), window state (mask 55, skip list {"main"}, no deny
// list, ".window-state.json"), external opener: registered with the shell in this order.
[[nodiscard]] std::vector<std::unique_ptr<Facility>> startup_facilities(std::vector<std::string> args);

}  // namespace zelk
