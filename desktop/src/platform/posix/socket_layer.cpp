#include "platform/posix/socket_layer.h"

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

#include "platform/posix/unique_fd.h"

namespace zelk::posix {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

struct NativeAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

NativeAddress to_native(const SocketAddress& address) {
  NativeAddress native;
  if (address.family == SocketAddress::Family::ipv4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    std::memcpy(&native.storage, &in, sizeof in);
    native.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    in6.sin6_flowinfo = address.flow_info;
    in6.sin6_scope_id = address.scope_id;
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&native.storage, &in6, sizeof in6);
    native.length = sizeof in6;
  }
  return native;
}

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
    SocketAddress address;
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, entry->ai_addr, sizeof in);
      address.family = SocketAddress::Family::ipv4;
      std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, entry->ai_addr, sizeof in6);
      address.family = SocketAddress::Family::ipv6;
      std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
      address.flow_info = in6.sin6_flowinfo;
      address.scope_id = in6.sin6_scope_id;
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  return addresses;
}

bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const NativeAddress native = to_native(address);
  UniqueFd fd = open_stream_socket(native.storage.ss_family);
  if (!fd.valid()) {
    return false;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&native.storage), native.length) == 0) {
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

}  // namespace zelk::posix

namespace zelk {
namespace {

class PosixSocketLayer final : public SocketLayer {
 public:
  Result<std::vector<SocketAddress>> resolve(const std::string& host) override {
    return posix::resolve_stream_addresses(host);
  }
  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    return posix::connect_with_timeout(address, timeout);
  }
};

}  // namespace

std::shared_ptr<SocketLayer> create_system_socket_layer() { return std::make_shared<PosixSocketLayer>(); }

}  // namespace zelk
