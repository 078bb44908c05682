/*
 * Looks a window up by label; the pointer aims into the caller's config.windows.
 */
#include "config/config.h"

namespace zelk {

const WindowEntry* find_window_entry(const AppConfig& config, std::string_view label) {
  for (const auto& entry : config.windows) {
    if (entry.label == label) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace zelk
