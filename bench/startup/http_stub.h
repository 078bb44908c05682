// The local stand-in for the application's server: it records the time each path is first asked
// for and answers the offline page's probe, the application page, and 404 for anything else.
// Served from the driver's own poll loop, one small answer per connection.
#pragma once

#include <poll.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "shell/error.h"

namespace zelk::bench {

using Clock = std::chrono::steady_clock;

class HttpStub {
 public:
  // Listens on 127.0.0.1 and, where there is an IPv6 loopback, on ::1.
  [[nodiscard]] static Result<HttpStub> listen(int port);

  // Forgets the paths seen and drops open connections, for the next run.
  void reset();
  [[nodiscard]] std::optional<Clock::time_point> first(const std::string& path) const;
  void add_poll_fds(std::vector<pollfd>& fds) const;
  // Accepts, reads and answers whatever is ready, without waiting.
  void service(const std::string& app_page);
  void set_app_path(std::string path) { app_path_ = std::move(path); }

 private:
  struct Connection {
    linux_os::UniqueFd fd;
    std::string request;
    bool done = false;
  };
  std::vector<linux_os::UniqueFd> listeners_;
  std::vector<Connection> connections_;
  std::map<std::string, Clock::time_point> first_seen_;
  std::string app_path_ = "/app/";
};

}  // namespace zelk::bench
