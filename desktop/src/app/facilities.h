// The facilities of the startup sequence, in their fixed order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "shell/facility.h"
#include "window/main_webview.h"

namespace zelk {

// Single instance (with second_instance_handler), window state (mask 55, skip list {"main"}, no
// deny list, ".window-state.json"), external opener: registered with the shell in this order.
[[nodiscard]] std::vector<std::unique_ptr<Facility>> startup_facilities(std::vector<std::string> args,
                                                                        std::shared_ptr<MainWindowLinks> links);

// What the running copy does with a hand-over: the link among the other copy's arguments, if
// any, goes to `links` (quietly: the other copy told its user about the rest), then
// on_second_instance brings the main window forward.
[[nodiscard]] SecondInstanceHandler second_instance_handler(std::shared_ptr<MainWindowLinks> links);

}  // namespace zelk
