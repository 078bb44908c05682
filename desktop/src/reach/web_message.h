// The web-message handler of the main web view and the reachability probe it starts. The
// offline page posts "zelk:probe" when its own request fails; that message, and only from a
// page that is not served over http or https, starts one probe on a detached thread, whose
// single answer goes through the main-thread dispatch to whoever tells the page.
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
using ProbeStarter = std::function<void(std::string app_url, AppHandle app)>;

// The handler for WebViewOptions::message_handler, whose probes hand their answers to `answer`.
// It owns its copies of the handle and the URL, returns at once, and never answers the page
// itself.
[[nodiscard]] MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeAnswer answer);
// The same, starting probes with `start` instead of start_reachability_probe.
[[nodiscard]] MessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeStarter start);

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
