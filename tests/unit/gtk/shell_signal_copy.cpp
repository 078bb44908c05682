// A program on the real GTK shell for the signal tests: one window labelled "main" and a facility,
// reporting on standard output, one line each:
//   ready   the window exists and the loop runs
//   close   the window was asked to close (its close_requested event)
//   exit    the facilities got the exit event
// With ZELK_TEST_SIGNAL_AGAIN=<number> the close sends this process that signal once more, as a
// second request to end that arrives while the program closes.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/say.h"
#include "shell/facility.h"
#include "shell/shell.h"

namespace {

using zelk::testing::say;

class ExitReporter final : public zelk::Facility {
 public:
  zelk::Result<zelk::FacilityStart> initialize(const zelk::AppHandle& /*app*/) override {
    return zelk::FacilityStart::running;
  }
  void on_exit(const zelk::AppHandle& /*app*/) override { say("exit"); }
};

}  // namespace

int main() {
  zelk::ApplicationContext context;
  context.config.identifier = "example.zelk.desktop.signals";
  context.config.product_name = "ZELK";
  zelk::WindowEntry entry;
  entry.label = "main";
  entry.options.title = "zelk signal test";
  entry.options.width = 320;
  entry.options.height = 200;
  context.config.windows.push_back(entry);

  auto shell = zelk::create_shell();
  shell->register_facility(std::make_unique<ExitReporter>());
  auto built = shell->build(std::move(context));
  if (!built || !*built) {
    say("error");
    return 3;
  }
  const char* again = std::getenv("ZELK_TEST_SIGNAL_AGAIN");
  const int second = again != nullptr ? std::atoi(again) : 0;
  return shell->run([second](const zelk::AppHandle& app) {
    auto window = app->create_window(app->context().config.windows.front());
    if (!window) {
      say("error");
      std::exit(3);
    }
    (void)(*window)->subscribe([second](const zelk::WindowEvent& event) {
      if (event.kind == zelk::WindowEvent::Kind::close_requested) {
        say("close");
        if (second != 0) {
          ::kill(::getpid(), second);
        }
      }
    });
    say("ready");
  });
}
