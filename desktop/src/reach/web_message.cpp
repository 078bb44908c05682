#include "reach/web_message.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "shell/threads.h"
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

MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer, ProbeStarter start) {
  // The messages waiting for the running probe; none while no probe runs. Touched on the UI
  // thread only: by the handler, and by the probe's answer, which comes through the dispatch.
  auto waiting = std::make_shared<std::size_t>(0);
  return [app = std::move(app), app_url = std::move(app_url), answer = std::move(answer), start = std::move(start),
          waiting](const std::string& source, const std::string& text) {
    if (!is_probe_request(source, text)) {
      return;
    }
    if ((*waiting)++ > 0) {
      return;
    }
    start(app_url, app, [waiting, answer](bool ok) {
      // Taken first: a message that an answer lets in starts a probe of its own.
      const std::size_t count = std::exchange(*waiting, 0);
      for (std::size_t i = 0; i < count; ++i) {
        if (answer) {
          answer(ok);
        }
      }
    });
  };
}

MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer) {
  return make_web_message_handler(std::move(app), std::move(app_url), std::move(answer),
                                  [](std::string url, AppHandle handle, ProbeAnswer done) {
                                    start_reachability_probe(std::move(url), std::move(handle), std::move(done));
                                  });
}

void start_reachability_probe(std::string app_url, AppHandle app, ProbeAnswer answer) {
  start_reachability_probe(std::move(app_url), std::move(app),
                           ProbeSettings{create_system_socket_layer(), PROBE_CONNECT_TIMEOUT, std::move(answer)});
}

void start_reachability_probe(std::string app_url, AppHandle app, ProbeSettings settings) {
  start_detached_thread_or_die([app_url = std::move(app_url), app = std::move(app), settings = std::move(settings)] {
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
