// Probe answer latency: from start_reachability_probe to the answer reaching the main-thread
// dispatch, with the platform's socket layer and the product's 5 s time-out. Targets: a refused
// port answers in under 10 ms; one silent address answers within 50 ms of the 5 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "fakes/fake_application.h"
#include "platform/socket_loopback.h"
#include "reach/page_message_handler.h"

namespace zelk {
namespace {

using Family = SocketAddress::Family;

// Wakes the benchmark as soon as a probe hands over its answer.
class SignallingApplication : public testing::FakeApplication {
 public:
  Result<> dispatch(Task task) override {
    auto queued = FakeApplication::dispatch(std::move(task));
    {
      std::lock_guard lock(mutex_);
      ++answers_;
    }
    changed_.notify_all();
    return queued;
  }

  void wait_for_answers(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t answers_ = 0;
};

std::string url_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/app/"; }

void measure_answers(benchmark::State& state, const std::string& url) {
  auto app = std::make_shared<SignallingApplication>();
  const ProbeSettings settings{create_system_socket_layer(), PROBE_CONNECT_TIMEOUT};
  std::size_t answers = 0;
  for (auto _ : state) {
    start_reachability_probe(url, app, settings);
    app->wait_for_answers(++answers);
  }
  (void)app->run_pending();
}

void BM_ProbeAnswerRefusedPort(benchmark::State& state) {
  testing::RefusingPort refusing(testing::loopback(Family::ipv4, 0));
  if (!refusing.ok()) {
    state.SkipWithError("no loopback port");
    return;
  }
  measure_answers(state, url_for(refusing.address().port));
}
BENCHMARK(BM_ProbeAnswerRefusedPort)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProbeAnswerAcceptingPort(benchmark::State& state) {
  testing::AcceptingServer server(testing::loopback(Family::ipv4, 0));
  if (!server.ok()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  measure_answers(state, url_for(server.address().port));
}
// Each iteration makes one loopback connection, whose port then waits a minute in TIME-WAIT.
// Bounded by time, a run made as many as answers came (130,000 once, 60,000 of them still
// waiting after); a fixed count keeps even ten repetitions to a small part of the machine's
// 28,000 or so ephemeral ports, and 500 answers give a steady mean.
constexpr int accepting_port_connections = 500;
BENCHMARK(BM_ProbeAnswerAcceptingPort)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(accepting_port_connections);

// One iteration lasts the whole time-out; pass --benchmark_repetitions for more samples.
void BM_ProbeAnswerSilentAddress(benchmark::State& state) {
  testing::SilentListener silent(testing::loopback(Family::ipv4, 0));
  if (!silent.ok()) {
    state.SkipWithError("the kernel kept answering a full accept queue");
    return;
  }
  measure_answers(state, url_for(silent.address().port));
}
BENCHMARK(BM_ProbeAnswerSilentAddress)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
