/*
 * Answers HTTP on loopback with non-blocking sockets and no thread of its own. listen opens the
 * sockets once; the caller then polls the descriptors from add_poll_fds and calls service, which
 * tries each socket itself rather than taking the poll results. service notes when a path is first
 * requested, first reads that time back, and reset clears connections and times between runs while
 * the listeners stay open.
 */
#include "http_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelk::bench {

Result<HttpStub> HttpStub::listen(int port) {
  HttpStub server;
  for (const char* address : {"127.0.0.1", "::1"}) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    linux_os::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) continue;
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc = -1;
    if (v6) {
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, address, &sa.sin6_addr);
      rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, address, &sa.sin_addr);
      rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (rc != 0) {
      if (!v6)
        return fail(ErrorCode::io, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
      continue;  // no IPv6 loopback here: IPv4 is enough
    }
    if (::listen(fd.get(), 64) != 0) return fail(ErrorCode::io, "listen");
    server.listeners_.push_back(std::move(fd));
  }
  return server;
}

void HttpStub::reset() {
  first_seen_.clear();
  connections_.clear();
}

std::optional<Clock::time_point> HttpStub::first(const std::string& path) const {
  auto it = first_seen_.find(path);
  if (it == first_seen_.end()) return std::nullopt;
  return it->second;
}

void HttpStub::add_poll_fds(std::vector<pollfd>& fds) const {
  for (const auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
  for (const auto& c : connections_) fds.push_back({c.fd.get(), POLLIN, 0});
}

void HttpStub::service(const std::string& app_page) {
  for (const auto& l : listeners_) {
    for (;;) {
      linux_os::UniqueFd fd(::accept4(l.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.get() < 0) break;
      connections_.push_back({std::move(fd), {}});
    }
  }
  for (auto& c : connections_) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(c.fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        c.request.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Zero means the peer closed its side; a negative result usually means no more data for now,
      // and the connection keeps its partial request for the next call.
      if (n == 0) c.done = true;
      break;
    }
    // An answer waits for the blank line that ends the headers, so a request split over several
    // reads is still parsed as one.
    if (c.done || c.request.find("\r\n\r\n") == std::string::npos) continue;
    const auto now = Clock::now();
    const auto sp1 = c.request.find(' ');
    const auto sp2 = c.request.find(' ', sp1 + 1);
    // For "GET /app/?x=1 HTTP/1.1" the spaces are at 3 and 13, so 9 characters from 4 give
    // "/app/?x=1", and the next line cuts that to "/app/".
    std::string path = c.request.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));
    // emplace leaves an existing entry alone, so a reload or a repeated probe keeps the earliest
    // time.
    first_seen_.emplace(path, now);
    std::string status = "200 OK";
    std::string type = "text/plain";
    std::string body;
    if (path == "/cdn-cgi/trace") {
      body = "fl=bench\nh=localhost\nvisit_scheme=http\n";
    } else if (path == app_path_) {
      type = "text/html; charset=utf-8";
      body = app_page;
    } else {
      status = "404 Not Found";
      body = "not found";
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nCache-Control: no-store\r\n"
                              "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" +
                              body;
    // Small answers on loopback: one write goes through whole.
    [[maybe_unused]] const ssize_t written = ::write(c.fd.get(), reply.data(), reply.size());
    c.done = true;
  }
  // Removal waits until the loop is over, since erasing inside it would invalidate its iterators.
  std::erase_if(connections_, [](const Connection& c) { return c.done; });
}

}  // namespace zelk::bench
