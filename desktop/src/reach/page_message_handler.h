// The page-message handler of the main web view and the reachability probe it starts. The
// offline page posts "zelk:probe" when its own request fails; that message, and only from a
// page that is not served over http or https, asks for a probe on a detached thread, whose
// answer goes through the main-thread dispatch to whoever tells the page. At most one probe
// runs at a time: a message that arrives while one runs is answered with that probe's answer,
// so every accepted message gets exactly one answer and no page can make threads pile up. An
// answer that is lost on its way (its task refused or dropped by the dispatch) leaves its
// messages to the page's own time-out, and the next message starts a probe again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reach/probe.h"
#include "shell/application.h"
#include "shell/socket_port.h"
#include "shell/webview.h"

namespace zelk {

inline constexpr std::string_view PROBE_MESSAGE = "zelk:probe";

// The acceptance rule: a source whose scheme (the text before the first ':') is "http" or
// "https" in any letter case never starts a probe; otherwise only the exact text does.
[[nodiscard]] bool is_probe_request(std::string_view source, std::string_view text);

// Takes a probe's answer on the UI thread.
using ProbeAnswer = std::function<void(bool ok)>;
// Starts one probe, whose single answer is handed to `done` on the UI thread.
using ProbeStarter = std::function<void(std::string app_url, AppHandle app, ProbeAnswer done)>;

// The handler for WebViewOptions::Events::message_handler: `answer` is called once for every accepted
// message, with the answer of the probe that was running when it arrived or that it started.
// It owns its copies of the handle and the URL, returns at once, and never answers the page
// itself. Called on the UI thread only.
[[nodiscard]] MessageHandler make_page_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer);
// The same, starting probes with `start` instead of start_reachability_probe.
[[nodiscard]] MessageHandler make_page_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer,
                                                       ProbeStarter start);

struct ProbeSettings {
  std::shared_ptr<SocketLayer> sockets;
  std::chrono::milliseconds connect_timeout = PROBE_CONNECT_TIMEOUT;
  ProbeAnswer answer = nullptr;  // none: the answer is dispatched and dropped
};

// Starts one detached thread that runs the probe and hands exactly one answer to app->dispatch,
// whose task calls `answer`. Returns at once; a thread that cannot start is fatal.
void start_reachability_probe(std::string app_url, AppHandle app, ProbeAnswer answer);
// The same with the given socket layer, time-out and answer.
void start_reachability_probe(std::string app_url, AppHandle app, ProbeSettings settings);

}  // namespace zelk
