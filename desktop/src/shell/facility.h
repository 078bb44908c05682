// Facilities: pieces of the shell registered by the startup sequence, initialized in
// registration order while the application is built, told about each window the shell
// creates, and given the exit event after the event loop has ended. They are destroyed, in
// reverse order, when the shell releases its resources.
#pragma once

#include <memory>

#include "shell/application.h"
#include "shell/error.h"
#include "shell/window.h"

namespace zelk {

enum class FacilityStart {
  running,      // go on with the build
  end_process,  // this copy's work is done: the shell releases its resources, run_shell exits with status 0
};

class Facility {
 public:
  virtual ~Facility() = default;
  [[nodiscard]] virtual Result<FacilityStart> initialize(const AppHandle& app) = 0;
  virtual void on_window_created(const AppHandle& /*app*/, const std::shared_ptr<Window>& /*window*/) {}
  virtual void on_exit(const AppHandle& /*app*/) {}
};

// The registered facility of type T, or null.
template <class T>
[[nodiscard]] T* find_facility(const Application& app) {
  for (const auto& facility : app.facilities()) {
    if (auto* found = dynamic_cast<T*>(facility.get())) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace zelk
