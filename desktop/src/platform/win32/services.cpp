// The Windows backend's platform services: reports go to standard error, where the program has
// one, and to the debugger's output, which a GUI program always has.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/system_services.h"
#include "platform/win32/text.h"
#include "shell/services.h"
#include "shell/threads.h"

namespace zelk {

PlatformServices system_services() {
  return platform::make_system_services([](std::string_view line) {
    write_error_line(line);
    const std::wstring wide = win32::widen(std::string(line) + "\n");
    OutputDebugStringW(wide.c_str());
  });
}

}  // namespace zelk
