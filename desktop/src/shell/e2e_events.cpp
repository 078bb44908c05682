#include "shell/e2e_events.h"

#if ZELK_E2E_EVENTS
#include <cstdio>
#include <cstdlib>
#include <string>
#endif

namespace zelk {

void e2e_event_line([[maybe_unused]] std::initializer_list<std::string_view> parts) {
#if ZELK_E2E_EVENTS
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return;
  }
  const std::string path = std::string(runtime) + "/e2e-events.log";
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  text += '\n';
  // Appended in one write, so that the lines of several threads and copies never mix.
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::setvbuf(file, nullptr, _IOFBF, text.size());
    (void)std::fwrite(text.data(), 1, text.size(), file);  // a lost line fails the test waiting for it
    (void)std::fclose(file);
  }
#endif
}

}  // namespace zelk
