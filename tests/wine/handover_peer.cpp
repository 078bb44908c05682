// One copy of the program as far as single-instance handling goes, for the hand-over tests.
//
//   handover_peer first APP_ID OUT_FILE READY_EVENT MODE
//     serve  the single-instance facility as the program runs it; each hand-over is written
//            to OUT_FILE (cwd, then the args, one per line) and ends the message loop
//     late   takes the lock, waits 300 ms, then serves through the channel
//     never  takes the lock and never serves, for 5 s
//     stall  serves, then does not pump messages for 15 s
//     shell-hidden, shell-minimized
//            the real Windows shell with the facility and on_second_instance as the program
//            registers them, and a main window left hidden or minimized; after the hand-over
//            OUT_FILE holds the hand-over, then what became of the window, and the window is
//            closed, which ends the shell's loop and its run
//   handover_peer second APP_ID [ARG...]
//     the single-instance facility of a later copy: exits 0 when it ended its copy, 3 if it
//     wrongly became the first copy
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fake_application.h"
#include "instance/instance.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"
#include "shell/shell.h"

namespace {

using zelk::Handover;

void write_text(const std::string& path, const std::string& text) {
  if (std::FILE* file = _wfopen(zelk::win32::widen(path).c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

void write_handover(const std::string& path, const Handover& handover) {
  std::string text = handover.cwd + "\n";
  for (const auto& arg : handover.args) {
    text += arg + "\n";
  }
  write_text(path, text);
}

void pump_until_quit(UINT limit_ms) {
  SetTimer(nullptr, 0, limit_ms, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) {
      return;
    }
    DispatchMessageW(&message);
  }
}

std::shared_ptr<zelk::testing::FakeApplication> fake_app(const std::string& app_id) {
  auto app = std::make_shared<zelk::testing::FakeApplication>();
  app->app_context.config.identifier = app_id;
  return app;
}

void signal(const std::string& event_name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, zelk::win32::widen(event_name).c_str());
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
  }
}

int run_shell_copy(const std::string& app_id, const std::string& out, const std::string& ready, bool minimized) {
  auto shell = zelk::create_shell();
  shell->register_facility(zelk::make_single_instance_facility(
      zelk::create_system_instance_channel(), zelk::current_working_directory(), {},
      [out](const zelk::AppHandle& app, std::vector<std::string> args, std::string cwd, std::string /*token*/) {
        std::string text = cwd + "\n";
        for (const auto& arg : args) {
          text += arg + "\n";
        }
        zelk::on_second_instance(app, std::move(args), std::move(cwd));
        auto window = app->get_window("main");
        HWND hwnd = window ? zelk::win32::native_window(*window) : nullptr;
        text += "visible " + std::to_string(window && window->is_visible().value_or(false)) + "\n";
        text += "minimized " + std::to_string(window && window->is_minimized().value_or(true)) + "\n";
        text += "foreground " + std::to_string(hwnd != nullptr && GetForegroundWindow() == hwnd) + "\n";
        text += "focus " + std::to_string(hwnd != nullptr && GetFocus() == hwnd) + "\n";
        write_text(out, text);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }));
  zelk::ApplicationContext context;
  context.config.identifier = app_id;
  auto app = shell->build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().message.c_str());
    return 4;
  }
  if (!*app) {
    return 0;  // a later copy that handed over
  }
  return shell->run([&](const zelk::AppHandle& running) {
    zelk::WindowEntry entry;
    entry.label = "main";
    entry.options.width = 400;
    entry.options.height = 300;
    entry.options.visible = minimized;
    auto window = running->create_window(entry);
    if (!window) {
      std::exit(5);
    }
    if (minimized) {
      ShowWindow(zelk::win32::native_window(**window), SW_MINIMIZE);
    }
    signal(ready);
  });
}

int run_first(const std::string& app_id, const std::string& out, const std::string& ready, const std::string& mode) {
  if (mode == "shell-hidden" || mode == "shell-minimized") {
    return run_shell_copy(app_id, out, ready, mode == "shell-minimized");
  }
  if (mode == "serve") {
    zelk::SingleInstanceFacility facility(
        zelk::create_system_instance_channel(),
        [out](const zelk::AppHandle&, std::vector<std::string> args, std::string cwd, std::string /*token*/) {
          write_handover(out, Handover{std::move(cwd), std::move(args)});
          PostQuitMessage(0);
        },
        Handover{}, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    auto app = fake_app(app_id);
    auto started = facility.initialize(app);
    if (!started || *started != zelk::FacilityStart::running) {
      return 4;
    }
    signal(ready);
    pump_until_quit(20'000);
    return 0;
  }
  auto channel = zelk::create_system_instance_channel();
  auto role = channel->acquire_lock(app_id);
  if (!role || *role != zelk::InstanceRole::first) {
    return 4;
  }
  signal(ready);
  const zelk::HandoverReceiver receiver = [out](std::uint64_t kind, std::span<const std::uint8_t> bytes) {
    if (auto handover = zelk::decode_handover(kind, bytes.data(), bytes.size())) {
      write_handover(out, *handover);
    }
    PostQuitMessage(0);
  };
  if (mode == "never") {
    Sleep(5'000);
    return 0;
  }
  if (mode == "late") {
    Sleep(300);
  }
  if (auto served = channel->serve(receiver); !served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message.c_str());
    return 5;
  }
  if (mode == "stall") {
    Sleep(15'000);
    return 0;
  }
  pump_until_quit(20'000);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = zelk::win32::command_line_arguments();
  if (args.size() >= 6 && args[1] == "first") {
    return run_first(args[2], args[3], args[4], args[5]);
  }
  if (args.size() >= 3 && args[1] == "second") {
    auto facility = zelk::make_single_instance_facility(
        zelk::create_system_instance_channel(), zelk::current_working_directory(), args,
        [](const zelk::AppHandle&, std::vector<std::string>, std::string, std::string) {});
    auto app = fake_app(args[2]);
    auto started = facility->initialize(app);
    return started && *started == zelk::FacilityStart::end_process ? 0 : 3;
  }
  std::fputs("usage: handover_peer first APP_ID OUT READY MODE | second APP_ID [ARG...]\n", stderr);
  return 2;
}
