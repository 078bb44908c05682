// One copy of the program as far as single-instance handling goes, for the hand-over tests.
//
//   handover_peer first APP_ID OUT_FILE READY_EVENT MODE
//     serve  the single-instance facility as the program runs it; each hand-over is written
//            to OUT_FILE (cwd, then the args, one per line) and ends the message loop
//     late   takes the lock, waits 300 ms, then serves through the channel
//     never  takes the lock and never serves, for 5 s
//     stall  serves, then does not pump messages for 15 s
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

namespace {

using zelk::Handover;

void write_handover(const std::string& path, const Handover& handover) {
  std::string text = handover.cwd + "\n";
  for (const auto& arg : handover.args) {
    text += arg + "\n";
  }
  if (std::FILE* file = _wfopen(zelk::win32::widen(path).c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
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

int run_first(const std::string& app_id, const std::string& out, const std::string& ready, const std::string& mode) {
  if (mode == "serve") {
    zelk::SingleInstanceFacility facility(
        zelk::create_system_instance_channel(),
        [out](const zelk::AppHandle&, std::vector<std::string> args, std::string cwd) {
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
    auto facility =
        zelk::make_single_instance_facility(args, [](const zelk::AppHandle&, std::vector<std::string>, std::string) {});
    auto app = fake_app(args[2]);
    auto started = facility->initialize(app);
    return started && *started == zelk::FacilityStart::end_process ? 0 : 3;
  }
  std::fputs("usage: handover_peer first APP_ID OUT READY MODE | second APP_ID [ARG...]\n", stderr);
  return 2;
}
