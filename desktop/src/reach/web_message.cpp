#include "reach/web_message.h"

#include <utility>

#include "shell/threads.h"

namespace zelk {
namespace {

// `lower` is all lowercase ASCII; `text` may be in any case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_probe_request(std::string_view source, std::string_view text) {
  const std::size_t colon = source.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view scheme = source.substr(0, colon);
    if (equals_ignoring_ascii_case(scheme, "http") || equals_ignoring_ascii_case(scheme, "https")) {
      return false;
    }
  }
  return text == PROBE_MESSAGE;
}

MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeStarter start) {
  return [app = std::move(app), app_url = std::move(app_url), start = std::move(start)](const std::string& source,
                                                                                        const std::string& text) {
    if (is_probe_request(source, text)) {
      start(app_url, app);
    }
  };
}

MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer) {
  return make_web_message_handler(std::move(app), std::move(app_url),
                                  ProbeStarter([answer = std::move(answer)](std::string url, AppHandle handle) {
                                    start_reachability_probe(std::move(url), std::move(handle), answer);
                                  }));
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
