// Real loopback endpoints for the probe's tests and benchmarks: a server that accepts, a port
// that refuses, and a listener that never answers (its accept queue is full, so the kernel drops
// further SYNs). Also the process's descriptor and thread counts, read from /proc.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/socket_port.h"

namespace zelk::testing {

class TestFd {
 public:
  explicit TestFd(int fd = -1) : fd_(fd) {}
  ~TestFd() { reset(); }
  TestFd(TestFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestFd& operator=(TestFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TestFd(const TestFd&) = delete;
  TestFd& operator=(const TestFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

inline SocketAddress loopback(SocketAddress::Family family, std::uint16_t port, std::uint8_t last_v4_byte = 1) {
  SocketAddress address;
  address.family = family;
  address.port = port;
  if (family == SocketAddress::Family::ipv4) {
    address.bytes[0] = 127;
    address.bytes[3] = last_v4_byte;
  } else {
    address.bytes[15] = 1;
  }
  return address;
}

// A TCP socket bound to the address (port 0: any free port); `port` is then the one it got.
inline TestFd bind_stream(SocketAddress& address) {
  const int family = address.family == SocketAddress::Family::ipv4 ? AF_INET : AF_INET6;
  TestFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return fd;
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    std::memcpy(&storage, &in, sizeof in);
    length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&storage, &in6, sizeof in6);
    length = sizeof in6;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return TestFd();
  }
  address.port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

// A bound socket that does not listen: connecting to its port is refused at once, and the port
// stays taken so no other test can start listening there meanwhile.
class RefusingPort {
 public:
  explicit RefusingPort(SocketAddress address) : address_(address), fd_(bind_stream(address_)) {}
  [[nodiscard]] bool ok() const { return fd_.valid(); }
  [[nodiscard]] const SocketAddress& address() const { return address_; }

 private:
  SocketAddress address_;
  TestFd fd_;
};

// Accepts every connection on its own thread and closes it at once.
class AcceptingServer {
 public:
  explicit AcceptingServer(SocketAddress address) : address_(address), fd_(bind_stream(address_)) {
    if (!fd_.valid() || ::listen(fd_.get(), SOMAXCONN) != 0) {
      fd_.reset();
      return;
    }
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd entry{fd_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) {
          TestFd accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (accepted.valid()) {
            accepted_.fetch_add(1);
          }
        }
      }
    });
  }
  ~AcceptingServer() {
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  AcceptingServer(const AcceptingServer&) = delete;
  AcceptingServer& operator=(const AcceptingServer&) = delete;

  [[nodiscard]] bool ok() const { return fd_.valid(); }
  [[nodiscard]] const SocketAddress& address() const { return address_; }
  [[nodiscard]] int accepted() const { return accepted_.load(); }
  // The accepting thread runs behind the client, which may be done before it looks.
  [[nodiscard]] bool wait_for_accepted(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (accepted_.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  SocketAddress address_;
  TestFd fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Listens with a backlog of 0 and never accepts. The one connection the queue holds is used up
// here; after that the kernel drops every SYN, so a connect neither succeeds nor is refused.
class SilentListener {
 public:
  explicit SilentListener(SocketAddress address) : address_(address), fd_(bind_stream(address_)) {
    if (!fd_.valid() || ::listen(fd_.get(), 0) != 0) {
      fd_.reset();
      return;
    }
    const int family = address_.family == SocketAddress::Family::ipv4 ? AF_INET : AF_INET6;
    for (int i = 0; i < 8; ++i) {
      TestFd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_storage storage{};
      socklen_t length = sizeof storage;
      if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        break;
      }
      (void)::connect(client.get(), reinterpret_cast<sockaddr*>(&storage), length);
      pollfd entry{client.get(), POLLOUT, 0};
      const bool answered = ::poll(&entry, 1, 200) > 0;
      fillers_.push_back(std::move(client));
      if (!answered) {
        silent_ = true;
        return;
      }
    }
  }
  // False when the kernel never stopped answering; tests then cannot rely on it.
  [[nodiscard]] bool ok() const { return fd_.valid() && silent_; }
  [[nodiscard]] const SocketAddress& address() const { return address_; }

 private:
  SocketAddress address_;
  TestFd fd_;
  std::vector<TestFd> fillers_;
  bool silent_ = false;
};

inline std::size_t count_entries(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

inline std::size_t open_descriptor_count() { return count_entries("/proc/self/fd"); }
inline std::size_t thread_count() { return count_entries("/proc/self/task"); }

// Runs `body` in a child process inside a network namespace of its own, so that a name lookup
// it makes never leaves this machine. Needs root. Gives body's result (0 to 254), or -1 when
// no such namespace could be made.
inline int run_in_own_network_namespace(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) {
    return -1;
  }
  if (child == 0) {
    ::_exit(::unshare(CLONE_NEWNET) == 0 ? body() : 255);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace zelk::testing
