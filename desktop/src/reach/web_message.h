// The web-message handler of the main web view and the reachability probe it starts. The
// offline page posts "zelk:probe" when its own request fails; that message, and only from a
// page that is not served over http or https, starts one probe on a detached thread, whose
// single answer goes through the main-thread dispatch to the page's result function.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reach/probe.h"
#include "reach/socket_port.h"
#include "shell/application.h"

namespace zelk {

inline constexpr std::string_view PROBE_MESSAGE = "zelk:probe";

// The acceptance rule: a source whose scheme (the text before the first ':') is "http" or
// "https" in any letter case never starts a probe; otherwise only the exact text does.
[[nodiscard]] bool is_probe_request(std::string_view source, std::string_view text);

using ProbeStarter = std::function<void(std::string app_url, AppHandle app)>;
using WebMessageHandler = std::function<void(const std::string& source, const std::string& text)>;

// The handler for WebViewOptions::message_handler. It owns its copies of the handle and the URL,
// returns at once, and never answers the page itself.
[[nodiscard]] WebMessageHandler make_web_message_handler(AppHandle app, std::string app_url);
// The same, starting probes with `start` instead of start_reachability_probe.
[[nodiscard]] WebMessageHandler make_web_message_handler(AppHandle app, std::string app_url, ProbeStarter start);

struct ProbeSettings {
  std::shared_ptr<SocketLayer> sockets;
  std::chrono::milliseconds connect_timeout = PROBE_CONNECT_TIMEOUT;
};

// Starts one detached thread that runs the probe and hands exactly one answer to app->dispatch,
// whose task calls deliver_probe_result. Returns at once; a thread that cannot start is fatal.
void start_reachability_probe(std::string app_url, AppHandle app);
// The same with the given socket layer and time-out.
void start_reachability_probe(std::string app_url, AppHandle app, ProbeSettings settings);

}  // namespace zelk
