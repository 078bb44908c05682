// A copy of "the program" for the multi-process tests: it runs the single-instance facility
// over the real POSIX channel and reports on standard output, one line each:
//   locked                  the lock is ours (printed before serving starts)
//   first                   initialization answered running
//   later                   initialization answered end_process
//   token <token>           the next hand-over came with this activation token, in hex
//   handover <cwd> <arg>... a hand-over reached the callback; every field in hex
//   sent <kind> ok|failed   a message this later copy sent was answered or not (with
//                           ZELK_TEST_REPORT_SENDS=1)
//   released                the facility has been destroyed
// Its own settings come from the environment, so that its arguments are free to be handed over:
//   ZELK_TEST_APP_ID, ZELK_TEST_SERVE_GATE (a file whose appearance serving waits for after the
//   lock is taken, as a first copy that is still starting),
//   ZELK_TEST_EXPECT (end after this many hand-overs), ZELK_TEST_SERVE_MS (end after this long),
//   ZELK_TEST_CONNECTION_TIMEOUT_MS, ZELK_TEST_TMP (the folder instead of /tmp when
//   XDG_RUNTIME_DIR is unset). The runtime folder's fallback is under HOME, as in the program.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_application.h"
#include "fakes/say.h"
#include "instance/instance.h"
#include "instance_test_support.h"
#include "platform/linux/instance_channel.h"

namespace {

using zelk::testing::say;

long setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::strtol(value, nullptr, 10);
}

// Reports the lock and can hold serving back until the test opens the gate.
class ReportingChannel : public zelk::InstanceChannel {
 public:
  ReportingChannel(std::unique_ptr<zelk::InstanceChannel> inner, const char* gate, bool report_sends)
      : inner_(std::move(inner)), gate_(gate == nullptr ? "" : gate), report_sends_(report_sends) {}
  zelk::Result<zelk::InstanceRole> acquire_lock(std::string_view app_id) override {
    auto role = inner_->acquire_lock(app_id);
    if (role && *role == zelk::InstanceRole::first) {
      say("locked");
    }
    return role;
  }
  bool find_peer() override { return inner_->find_peer(); }
  zelk::Result<> send_handover(std::uint64_t kind, std::span<const std::uint8_t> bytes,
                               std::chrono::milliseconds timeout) override {
    auto sent = inner_->send_handover(kind, bytes, timeout);
    if (report_sends_) {
      say("sent " + std::to_string(kind) + (sent ? " ok" : " failed"));
    }
    return sent;
  }
  zelk::Result<> serve(zelk::HandoverReceiver receiver) override {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gate_.empty() && !std::filesystem::exists(gate_) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return inner_->serve(std::move(receiver));
  }
  void release() override { inner_->release(); }
  std::string launch_activation_token() const override { return inner_->launch_activation_token(); }

 private:
  std::unique_ptr<zelk::InstanceChannel> inner_;
  std::filesystem::path gate_;
  bool report_sends_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* app_id = std::getenv("ZELK_TEST_APP_ID");
  auto app = std::make_shared<zelk::testing::FakeApplication>();
  app->app_context.config.identifier = app_id != nullptr ? app_id : "example.zelk.desktop.test";
  const long expect = setting("ZELK_TEST_EXPECT", 1);
  const auto serve_for = std::chrono::milliseconds(setting("ZELK_TEST_SERVE_MS", 20'000));

  zelk::linux_os::LinuxInstanceOptions options;
  options.connection_timeout = std::chrono::milliseconds(setting("ZELK_TEST_CONNECTION_TIMEOUT_MS", 10'000));
  options.runtime_dir = [](std::string_view id) {
    const char* tmp = std::getenv("ZELK_TEST_TMP");
    return zelk::linux_os::prepare_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), tmp != nullptr ? tmp : "/tmp", id,
                                               ::geteuid());
  };
  long received = 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto facility = std::make_unique<zelk::SingleInstanceFacility>(
      std::make_unique<ReportingChannel>(zelk::linux_os::create_linux_instance_channel(std::move(options)),
                                         std::getenv("ZELK_TEST_SERVE_GATE"),
                                         setting("ZELK_TEST_REPORT_SENDS", 0) != 0),
      [&received, expect, loop](const zelk::AppHandle&, std::vector<std::string> args, std::string cwd,
                                std::string token) {
        if (!token.empty()) {
          say("token " + zelk::testing::to_hex(token));
        }
        std::string line = "handover " + zelk::testing::to_hex(cwd);
        for (const std::string& arg : args) {
          line += " " + zelk::testing::to_hex(arg);
        }
        say(line);
        if (++received >= expect) {
          g_main_loop_quit(loop);
        }
      },
      zelk::Handover{zelk::current_working_directory(), std::vector<std::string>(argv, argv + argc)},
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); });

  auto started = facility->initialize(app);
  if (!started) {
    say("error " + started.error().message);  // never expected: the facility reports no error
    return 1;
  }
  if (*started == zelk::FacilityStart::end_process) {
    facility.reset();
    g_main_loop_unref(loop);
    say("later");
    return 0;
  }
  say("first");
  g_timeout_add(
      static_cast<guint>(serve_for.count()),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  if (received < expect) {
    g_main_loop_run(loop);
  }
  facility.reset();
  g_main_loop_unref(loop);
  say("released");
  return 0;
}
