// The desktop shell that run_shell assembles the program from: facilities and a setup step are
// registered, the application is built from them and the application context, and the event
// loop is run. One backend per platform provides create_shell().
#pragma once

#include <functional>
#include <memory>

#include "app/context.h"
#include "shell/application.h"
#include "shell/error.h"
#include "shell/facility.h"

namespace zelk {

using SetupStep = std::move_only_function<Result<>(const AppHandle& app)>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void register_facility(std::unique_ptr<Facility> facility) = 0;

  // Creates the runtime and the event loop and initializes the facilities in registration
  // order. The first that fails stops the build with its error; one that answers end_process
  // (a later copy that handed over) makes the shell release its resources and end the process
  // with status 0 right there.
  [[nodiscard]] virtual Result<AppHandle> build(ApplicationContext context) = 0;

  // Runs the event loop on the calling (UI) thread. `on_ready` runs once when the loop is ready.
  // The loop ends when the last window has closed; then every facility gets the exit event, the
  // shell releases its resources, and run returns the loop's exit code.
  [[nodiscard]] virtual int run(std::move_only_function<void(const AppHandle&)> on_ready) = 0;
};

[[nodiscard]] std::unique_ptr<Shell> create_shell();

}  // namespace zelk
