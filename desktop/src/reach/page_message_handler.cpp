#include "reach/page_message_handler.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "shell/services.h"
#include "text/text.h"

namespace zelk {

bool is_probe_request(std::string_view source, std::string_view text) {
  const std::size_t colon = source.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view scheme = source.substr(0, colon);
    if (zelk::text::equals_ascii_lowercase(scheme, "http") || zelk::text::equals_ascii_lowercase(scheme, "https")) {
      return false;
    }
  }
  return text == PROBE_MESSAGE;
}

namespace {

// The messages waiting for the running probe's answer; none while no probe runs. Counted on the
// UI thread, by the handler and by the answer, which comes through the dispatch; set back to
// none by an answer that is lost, on whichever thread lets it go.
using Waiting = std::atomic<std::size_t>;

// The running probe's completion. Should it go without being given (the dispatch refused its
// task or dropped it unrun), the messages stop waiting, so that the next one starts a probe.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<Waiting> waiting, ProbeAnswer answer)
      : waiting_(std::move(waiting)), answer_(std::move(answer)) {}
  ~PendingAnswer() {
    if (!given_.load()) {
      waiting_->store(0);
    }
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void give(bool ok) {
    given_.store(true);
    // Taken first: a message that an answer lets in starts a probe of its own.
    const std::size_t count = waiting_->exchange(0);
    for (std::size_t i = 0; i < count; ++i) {
      if (answer_) {
        answer_(ok);
      }
    }
  }

 private:
  std::shared_ptr<Waiting> waiting_;
  ProbeAnswer answer_;
  std::atomic<bool> given_{false};
};

}  // namespace

MessageHandler make_page_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer, ProbeStarter start) {
  auto waiting = std::make_shared<Waiting>(0);
  return [app = std::move(app), app_url = std::move(app_url), answer = std::move(answer), start = std::move(start),
          waiting](const std::string& source, const std::string& text) {
    if (!is_probe_request(source, text)) {
      return;
    }
    if (waiting->fetch_add(1) > 0) {
      return;
    }
    auto pending = std::make_shared<PendingAnswer>(waiting, answer);
    start(app_url, app, [pending](bool ok) { pending->give(ok); });
  };
}

MessageHandler make_page_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer) {
  return make_page_message_handler(std::move(app), std::move(app_url), std::move(answer),
                                   [](std::string url, AppHandle handle, ProbeAnswer done) {
                                     start_reachability_probe(std::move(url), std::move(handle), std::move(done));
                                   });
}

void start_reachability_probe(std::string app_url, AppHandle app, ProbeAnswer answer) {
  auto sockets = app->services().sockets;
  start_reachability_probe(std::move(app_url), std::move(app),
                           ProbeSettings{std::move(sockets), PROBE_CONNECT_TIMEOUT, std::move(answer)});
}

void start_reachability_probe(std::string app_url, AppHandle app, ProbeSettings settings) {
  const auto threads = app->services().threads;
  threads->start([app_url = std::move(app_url), app = std::move(app), settings = std::move(settings)] {
    const bool ok = settings.sockets && run_probe(app_url, *settings.sockets, settings.connect_timeout);
    // A refusal means the event loop has ended: nobody is left to tell.
    (void)app->dispatch([ok, answer = settings.answer] {
      if (answer) {
        answer(ok);
      }
    });
  });
}

}  // namespace zelk
