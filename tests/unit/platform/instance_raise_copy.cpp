// A copy of "the program" on the real GTK shell, for the window-raising test: the single-instance
// facility over the POSIX channel, with on_second_instance, and one window labelled "main".
// Prints "ready" once the window exists and "handover" each time a hand-over reaches the
// callback. ZELK_TEST_APP_ID names the application, ZELK_TEST_TITLE the window;
// ZELK_TEST_HIDDEN=1 leaves the window hidden.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/say.h"
#include "instance/instance.h"
#include "platform/linux/instance_channel.h"
#include "shell/shell.h"

namespace {

using zelk::testing::say;

}  // namespace

int main(int argc, char** argv) {
  const char* app_id = std::getenv("ZELK_TEST_APP_ID");
  const char* hidden = std::getenv("ZELK_TEST_HIDDEN");
  const char* title = std::getenv("ZELK_TEST_TITLE");
  zelk::ApplicationContext context;
  context.config.identifier = app_id != nullptr ? app_id : "example.zelk.desktop.raise";
  context.config.product_name = "ZELK";
  zelk::WindowEntry entry;
  entry.label = "main";
  entry.options.title = title != nullptr ? title : "zelk raise test";
  entry.options.width = 480;
  entry.options.height = 320;
  entry.options.visible = hidden == nullptr || std::string(hidden) != "1";
  context.config.windows.push_back(entry);

  auto shell = zelk::create_shell();
  shell->register_facility(std::make_unique<zelk::SingleInstanceFacility>(
      zelk::linux_os::create_linux_instance_channel(),
      [](const zelk::AppHandle& app, std::vector<std::string> args, std::string cwd, std::string /*token*/) {
        say("handover");
        zelk::on_second_instance(app, std::move(args), std::move(cwd));
      },
      zelk::Handover{zelk::current_working_directory(), std::vector<std::string>(argv, argv + argc)},
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }));
  auto built = shell->build(std::move(context));
  if (!built) {
    say("error " + built.error().message);
    return 1;
  }
  if (!*built) {
    return 0;  // a later copy that handed over
  }
  return shell->run([](const zelk::AppHandle& app) {
    const zelk::WindowEntry& main_entry = app->context().config.windows.front();
    if (auto window = app->create_window(main_entry); !window) {
      say("error " + window.error().message);
      std::exit(1);
    }
    say("ready");
  });
}
