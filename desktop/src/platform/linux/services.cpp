// The Linux backend's platform services: reports go to standard error.
#include <string_view>

#include "platform/system_services.h"
#include "shell/services.h"
#include "shell/threads.h"

namespace zelk {

PlatformServices system_services() {
  return platform::make_system_services([](std::string_view line) { write_error_line(line); });
}

}  // namespace zelk
