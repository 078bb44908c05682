#include "app/run_shell.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/context.h"
#include "app/facilities.h"
#include "link/link.h"
#include "shell/shell.h"
#include "shell/threads.h"
#include "window/bootstrap.h"

namespace zelk {

void run_shell(std::vector<std::string> args) {
  if (const auto reply = command_line_reply(args)) {
    std::fwrite(reply->data(), 1, reply->size(), stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  std::unique_ptr<Shell> shell = create_shell();
  auto links = std::make_shared<MainWindowLinks>();
  for (auto& facility : startup_facilities(args, links)) {
    shell->register_facility(std::move(facility));
  }

  std::optional<Result<ApplicationContext>> context;
  if (!run_on_thread_and_join(CONFIGURATION_THREAD_STACK, [&context] { context = build_application_context(); })) {
    fail_fast("unable to create thread with 8MiB stack");
  }
  if (!context->has_value()) {
    fail_fast(context->error().message);
  }
  // Said by whichever copy was given the arguments, before a later copy hands them over.
  LinkChoice link = choose_link(args, application_url((*context)->config));
  for (const std::string& line : link.refusals) {
    write_error_line(line);
  }

  auto app = shell->build(std::move(**context));
  if (!app) {
    const std::string message = "error while running ZELK: " + app.error().message;
    if (app.error().code == ErrorCode::unavailable) {
      // Started outside a desktop session, say: the user's to fix, so no crash report and no
      // core dump, only the message and a failing status. The lock and socket are given back.
      shell.reset();
      write_error_line(message);
      std::exit(1);
    }
    fail_fast(message);
  }
  if (!*app) {
    // A later copy that handed over: the shell has released its resources.
    std::exit(0);
  }

  // The setup step's main web view lives as long as the loop runs.
  std::shared_ptr<MainWebView> main_webview;
  const int status = shell->run([&main_webview, &link, &links](const AppHandle& running) {
    for (const auto& entry : running->context().config.windows) {
      if (entry.create_at_startup) {
        if (auto created = running->create_window(entry); !created) {
          fail_fast("error while running ZELK: " + created.error().message);
        }
      }
    }
    auto setup = setup_main_window(running, link.address.value_or(""));
    if (!setup) {
      fail_fast("Failed to setup app: error encountered during setup hook: " + setup.error().message);
    }
    main_webview = std::move(*setup);
    links->attach(main_webview);
  });
  main_webview.reset();
  std::exit(status);
}

}  // namespace zelk
