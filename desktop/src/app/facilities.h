// The facilities of the startup sequence, registered in their fixed order.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace zelk {

// Single instance (with on_second_instance), window state (mask 55, skip list {"main"}, no deny
// list, ".window-state.json"), external opener.
void register_facilities(Shell& shell, std::vector<std::string> args);

}  // namespace zelk
