// The desktop shell that run_shell assembles the program from: facilities are registered, the
// application is built from them and the application context, and the event loop is run. The
// shell is written once, here, over the primitives of one backend per platform
// (shell/backend.h); each backend provides create_shell().
//
// Promises: facilities initialize in registration order and the first failure stops the build;
// every facility is told about each window the shell creates and gets the exit event once the
// loop has ended; they are destroyed in reverse order when the shell releases its resources, so
// the first registered goes last. Window labels are unique. The loop ends when the last window
// has closed, with status 0. Dispatch runs a task at once on the UI thread, queues it in order
// from any other thread, and refuses it once the loop has ended.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/config.h"
#include "shell/application.h"
#include "shell/backend.h"
#include "shell/error.h"
#include "shell/facility.h"
#include "shell/services.h"

namespace zelk {

class ShellApplication;

class Shell {
 public:
  // `services` reach the core through the application (Application::services()).
  Shell(std::shared_ptr<ShellBackend> backend, PlatformServices services);
  // Releases the shell's resources if run has not.
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void register_facility(std::unique_ptr<Facility> facility);

  // Prepares the event loop on the calling (UI) thread and initializes the facilities in
  // registration order. The first that fails stops the build with its error. One that answers
  // end_process (a later copy that handed over) makes the shell release its resources there and
  // answer a null handle: the caller then ends the process with status 0.
  [[nodiscard]] Result<AppHandle> build(ApplicationContext context);

  // Runs the event loop on the calling (UI) thread. `on_ready` runs once when the loop is ready.
  // The loop ends when the last window has closed; then every facility gets the exit event, the
  // shell releases its resources, and run returns the loop's exit status. The session's request
  // to end closes every window as its close button does (or ends the loop when none is open).
  [[nodiscard]] int run(std::move_only_function<void(const AppHandle&)> on_ready);

 private:
  void release();

  std::shared_ptr<ShellBackend> backend_;
  PlatformServices services_;
  std::vector<std::unique_ptr<Facility>> registered_;
  std::shared_ptr<ShellApplication> app_;
  bool released_ = false;
};

// The shell over this platform's backend (one per backend).
[[nodiscard]] std::unique_ptr<Shell> create_shell();

}  // namespace zelk
