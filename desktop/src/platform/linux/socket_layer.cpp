#include "platform/linux/socket_layer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/linux/unique_fd.h"
#include "platform/socket_address.h"

namespace zelk::linux_os {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

// Close-on-exec so that a program the shell starts meanwhile inherits nothing.
UniqueFd open_stream_socket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.valid() || errno != EINVAL) {
    return fd;
  }
  // A kernel that predates the type flags: set both afterwards.
  UniqueFd plain(::socket(family, SOCK_STREAM, 0));
  if (!plain.valid() || ::fcntl(plain.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return UniqueFd(-1);
  }
  const int flags = ::fcntl(plain.get(), F_GETFL);
  if (flags < 0 || ::fcntl(plain.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return UniqueFd(-1);
  }
  return plain;
}

// Waits for the connect to finish; false on a time-out or a poll error.
bool wait_writable(int fd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = left.count() < 0 ? 0 : (left.count() > INT_MAX ? INT_MAX : left.count());
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

Result<std::vector<SocketAddress>> resolve_stream_addresses(const std::string& host) {
  if (host.find('\0') != std::string::npos) {
    return fail(ErrorCode::invalid_input, "host name holds a NUL");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  AddrinfoList list(raw);
  if (rc != 0) {
    return fail(ErrorCode::not_found, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (auto address = platform::from_native(entry->ai_family, entry->ai_addr, entry->ai_addrlen)) {
      addresses.push_back(*address);
    }
  }
  return addresses;
}

bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const platform::NativeAddress native = platform::to_native(address);
  UniqueFd fd = open_stream_socket(native.storage.ss_family);
  if (!fd.valid()) {
    return false;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&native.storage), static_cast<socklen_t>(native.length)) ==
      0) {
    return true;
  }
  // EINTR leaves the connect running in the background, as EINPROGRESS does.
  if (errno != EINPROGRESS && errno != EINTR) {
    return false;
  }
  if (!wait_writable(fd.get(), timeout)) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return false;
  }
  return error == 0;
}

}  // namespace zelk::linux_os

namespace zelk {
namespace {

class PosixSocketLayer final : public SocketLayer {
 public:
  Result<std::vector<SocketAddress>> resolve(const std::string& host) override {
    return linux_os::resolve_stream_addresses(host);
  }
  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    return linux_os::connect_with_timeout(address, timeout);
  }
};

}  // namespace

std::shared_ptr<SocketLayer> create_system_socket_layer() { return std::make_shared<PosixSocketLayer>(); }

}  // namespace zelk
