// The probe's socket layer on Windows: Winsock 2.2 (started once per process), getaddrinfo, and a
// connect attempt on an overlapped, non-inheritable stream socket that is switched to
// non-blocking mode for the connect and waited on with select for writability or an exceptional
// condition.
// Winsock 2 before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/socket_address.h"
#include "shell/socket_port.h"

namespace zelk {
namespace {

// Older systems reject WSA_FLAG_NO_HANDLE_INHERIT with WSAEINVAL.
constexpr DWORD SOCKET_FLAGS = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

class UniqueSocket {
 public:
  explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
  ~UniqueSocket() {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
    }
  }
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  UniqueSocket& operator=(UniqueSocket&&) = delete;
  [[nodiscard]] SOCKET get() const { return socket_; }
  [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

struct AddrinfoDeleter {
  void operator()(ADDRINFOA* list) const { freeaddrinfo(list); }
};

UniqueSocket open_stream_socket(int family) {
  UniqueSocket socket(WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, SOCKET_FLAGS));
  if (socket.valid() || WSAGetLastError() != WSAEINVAL) {
    return socket;
  }
  UniqueSocket plain(WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED));
  if (plain.valid() && !SetHandleInformation(reinterpret_cast<HANDLE>(plain.get()), HANDLE_FLAG_INHERIT, 0)) {
    return UniqueSocket(INVALID_SOCKET);
  }
  return plain;
}

bool set_non_blocking(SOCKET socket, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

// Winsock 2.2, started at the first probe and never cleaned up: a probe that ends while another
// one still resolves or connects must not take Winsock away from it. The system ends it with
// the process.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

class WinsockLayer final : public SocketLayer {
 public:
  WinsockLayer() : started_(winsock_started()) {}

  Result<std::vector<SocketAddress>> resolve(const std::string& host) override {
    if (!started_) {
      return fail(ErrorCode::io, "Windows Sockets could not be started");
    }
    if (host.find('\0') != std::string::npos) {
      return fail(ErrorCode::invalid_input, "host name holds a NUL");
    }
    ADDRINFOA hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOA* raw = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    std::unique_ptr<ADDRINFOA, AddrinfoDeleter> list(raw);
    if (rc != 0) {
      return fail(ErrorCode::not_found, "getaddrinfo failed (" + std::to_string(rc) + ")");
    }
    std::vector<SocketAddress> out;
    for (const ADDRINFOA* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (auto address = platform::from_native(entry->ai_family, entry->ai_addr, entry->ai_addrlen)) {
        out.push_back(*address);
      }
    }
    return out;  // the resolver's list is released here, before any connect
  }

  bool connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) override {
    if (!started_) {
      return false;
    }
    const platform::NativeAddress native = platform::to_native(address);
    UniqueSocket socket(open_stream_socket(native.storage.ss_family));
    if (!socket.valid() || !set_non_blocking(socket.get(), true)) {
      return false;
    }
    const int rc =
        connect(socket.get(), reinterpret_cast<const sockaddr*>(&native.storage), static_cast<int>(native.length));
    const int error = rc == 0 ? 0 : WSAGetLastError();
    if (!set_non_blocking(socket.get(), false)) {
      return false;
    }
    if (rc == 0) {
      return true;
    }
    if (error != WSAEWOULDBLOCK) {
      return false;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failed);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval limit{};
    limit.tv_sec = static_cast<long>(micros / 1'000'000);
    limit.tv_usec = static_cast<long>(micros % 1'000'000);
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready <= 0) {
      return false;  // timed out, or select failed
    }
    if (FD_ISSET(socket.get(), &writable)) {
      return true;
    }
    int pending = 0;
    int length = sizeof pending;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0) {
      return false;
    }
    return pending == 0;
  }

 private:
  bool started_;
};

}  // namespace

std::shared_ptr<SocketLayer> create_system_socket_layer() { return std::make_shared<WinsockLayer>(); }

}  // namespace zelk
