#include "app/run_shell.h"

#include <cstdlib>
#include <optional>

#include "app/context.h"
#include "app/facilities.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "shell/threads.h"
#include "window/bootstrap.h"

namespace zelk {

void run_shell(std::vector<std::string> args) {
  std::unique_ptr<Shell> shell = create_shell();
  register_facilities(*shell, std::move(args));

  std::optional<Result<ApplicationContext>> context;
  if (!run_on_thread_and_join(CONFIGURATION_THREAD_STACK, [&context] { context = build_application_context(); })) {
    fail_fast("unable to create thread with 8MiB stack");
  }
  if (!context->has_value()) {
    fail_fast(context->error().message);
  }

  auto app = shell->build(std::move(**context));
  if (!app) {
    fail_fast("error while running ZELK: " + app.error().message);
  }

  const int code = shell->run([](const AppHandle& running) {
    for (const auto& entry : running->context().config.windows) {
      if (entry.create_at_startup) {
        if (auto created = running->create_window(entry); !created) {
          fail_fast("error while running ZELK: " + created.error().message);
        }
      }
    }
    if (auto setup = setup_main_window(running); !setup) {
      fail_fast("Failed to setup app: error encountered during setup hook: " + setup.error().message);
    }
  });
  std::exit(code);
}

}  // namespace zelk
