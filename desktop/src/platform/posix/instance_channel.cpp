// The POSIX instance channel. Design notes:
// - Only the holder of the flock binds the socket, so unlinking whatever sits at the socket's
//   path before binding only ever removes a file left by a crashed copy. At release the socket
//   goes first and the lock last, so a new first copy never sees its fresh socket unlinked.
// - The later copy's look is a connect: a socket file without a listener (a crashed copy's, or
//   one about to be replaced) refuses it, and the copy looks again.
// - The serving side runs entirely from GLib sources on the given context. A connection that
//   is silent or sends half a message only holds its own buffer until its deadline.
#include "platform/posix/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/eintr.h"
#include "platform/posix/unique_fd.h"

namespace zelk::posix {
namespace {

constexpr std::size_t HEADER_SIZE = 12;  // kind u64 + length u32
constexpr std::uint8_t ANSWER = 1;

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

void put_le(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint64_t get_le(const std::uint8_t* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(ErrorCode::invalid_input, "socket path too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Waits until `fd` is ready for `events` or the deadline passes.
Result<> wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) {
      return fail(ErrorCode::timed_out, "the running copy did not answer in time");
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) {
      return {};
    }
    if (ready < 0 && errno != EINTR) {
      return fail(ErrorCode::io, errno_text("poll", errno));
    }
  }
}

class Server;

struct Connection {
  Server* server = nullptr;
  UniqueFd fd;
  std::vector<std::uint8_t> buffer;
  SourcePtr readable;
  SourcePtr deadline;
};

class Server {
 public:
  Server(GMainContext* context, std::filesystem::path socket_path, UniqueFd listener, HandoverReceiver receiver,
         std::chrono::milliseconds connection_timeout)
      : context_(context),
        socket_path_(std::move(socket_path)),
        listener_(std::move(listener)),
        receiver_(std::move(receiver)),
        connection_timeout_(connection_timeout),
        uid_(::geteuid()) {
    start_accepting();
  }

  ~Server() {
    connections_.clear();
    accepting_.reset();
    ::unlink(socket_path_.c_str());
  }

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  static constexpr guint ACCEPT_PAUSE_MS = 100;

  void start_accepting() {
    accepting_.reset(g_unix_fd_source_new(listener_.get(), G_IO_IN));
    g_source_set_callback(accepting_.get(), G_SOURCE_FUNC(&Server::on_acceptable), this, nullptr);
    g_source_attach(accepting_.get(), context_);
  }

  void pause_accepting() {
    accepting_.reset(g_timeout_source_new(ACCEPT_PAUSE_MS));
    g_source_set_callback(
        accepting_.get(),
        [](gpointer data) -> gboolean {
          static_cast<Server*>(data)->start_accepting();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(accepting_.get(), context_);
  }

  static gboolean on_acceptable(gint fd, GIOCondition /*condition*/, gpointer data) {
    auto* server = static_cast<Server*>(data);
    for (;;) {
      const int accepted =
          retry_on_eintr([&] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
      if (accepted < 0) {
        if (errno == ECONNABORTED) {
          continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The queued connection keeps the socket readable: pause instead of spinning.
          server->pause_accepting();
          return G_SOURCE_REMOVE;
        }
        break;  // EAGAIN: nothing more queued
      }
      server->admit(UniqueFd(accepted));
    }
    return G_SOURCE_CONTINUE;
  }

  void admit(UniqueFd fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
        peer.uid != uid_) {
      return;  // another user's copy, or one we cannot identify: closed unanswered
    }
    auto connection = std::make_unique<Connection>();
    connection->server = this;
    connection->fd = std::move(fd);
    connection->readable.reset(
        g_unix_fd_source_new(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(connection->readable.get(), G_SOURCE_FUNC(&Server::on_readable), connection.get(), nullptr);
    g_source_attach(connection->readable.get(), context_);
    const auto timeout = std::clamp<std::int64_t>(connection_timeout_.count(), 0, G_MAXUINT);
    connection->deadline.reset(g_timeout_source_new(static_cast<guint>(timeout)));
    g_source_set_callback(connection->deadline.get(), &Server::on_deadline, connection.get(), nullptr);
    g_source_attach(connection->deadline.get(), context_);
    connections_.push_back(std::move(connection));
  }

  static gboolean on_deadline(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    (void)connection->server->take(connection);  // dropped unanswered
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->server->read_from(connection);
    return G_SOURCE_CONTINUE;  // a finished connection has destroyed this source already
  }

  // Reads what has arrived; a whole message is handed on, a broken one dropped.
  void read_from(Connection* connection) {
    std::vector<std::uint8_t>& buffer = connection->buffer;
    for (;;) {
      std::size_t wanted = HEADER_SIZE;
      if (buffer.size() >= HEADER_SIZE) {
        const std::uint64_t length = get_le(buffer.data() + 8, 4);
        if (length > MAX_HANDOVER_FRAME) {
          (void)take(connection);
          return;
        }
        wanted = HEADER_SIZE + static_cast<std::size_t>(length);
        if (buffer.size() == wanted) {
          deliver(connection);
          return;
        }
      }
      const std::size_t have = buffer.size();
      buffer.resize(wanted);
      const ssize_t got = ::recv(connection->fd.get(), buffer.data() + have, wanted - have, 0);
      if (got > 0) {
        buffer.resize(have + static_cast<std::size_t>(got));
        continue;
      }
      buffer.resize(have);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;  // the rest comes later, or never, and then the deadline ends it
      }
      (void)take(connection);  // closed or failed before the message was complete
      return;
    }
  }

  void deliver(Connection* connection) {
    std::unique_ptr<Connection> owned = take(connection);
    const std::uint64_t kind = get_le(owned->buffer.data(), 8);
    receiver_(kind, std::span<const std::uint8_t>(owned->buffer).subspan(HEADER_SIZE));
    // The sender waits for this byte; a sender already gone is no matter.
    (void)::send(owned->fd.get(), &ANSWER, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Removes the connection from the served ones; it closes when the result goes.
  std::unique_ptr<Connection> take(Connection* connection) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
    std::unique_ptr<Connection> owned = std::move(*it);
    connections_.erase(it);
    owned->readable.reset();
    owned->deadline.reset();
    return owned;
  }

  GMainContext* context_;
  std::filesystem::path socket_path_;
  UniqueFd listener_;
  HandoverReceiver receiver_;
  std::chrono::milliseconds connection_timeout_;
  uid_t uid_;
  SourcePtr accepting_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

class PosixInstanceChannel final : public InstanceChannel {
 public:
  explicit PosixInstanceChannel(PosixInstanceOptions options)
      : runtime_dir_(std::move(options.runtime_dir)),
        context_(g_main_context_ref(options.context != nullptr ? options.context : g_main_context_default())),
        connection_timeout_(options.connection_timeout) {}

  ~PosixInstanceChannel() override { release(); }

  Result<InstanceRole> acquire_lock(std::string_view app_id) override {
    auto dir = runtime_dir_(app_id);
    if (!dir) {
      return std::unexpected(dir.error());
    }
    socket_path_ = *dir / (std::string(app_id) + std::string(SOCKET_SUFFIX));
    const std::filesystem::path lock_path = *dir / (std::string(app_id) + std::string(LOCK_SUFFIX));
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      return fail(ErrorCode::io, errno_text(lock_path.c_str(), errno));
    }
    if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) {
      lock_ = std::move(fd);
      return InstanceRole::first;
    }
    if (errno == EWOULDBLOCK) {
      return InstanceRole::later;
    }
    return fail(ErrorCode::io, errno_text("flock", errno));
  }

  bool find_peer() override {
    if (peer_) {
      return true;
    }
    auto address = socket_address(socket_path_);
    if (socket_path_.empty() || !address) {
      return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      return false;
    }
    const int rc = retry_on_eintr(
        [&] { return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)); });
    // ENOENT or ECONNREFUSED: nobody serves yet. EAGAIN: its queue is full; look again.
    if (rc != 0) {
      return false;
    }
    peer_ = std::move(fd);
    return true;
  }

  Result<> send_handover(std::uint64_t kind, std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds timeout) override {
    if (!peer_) {
      return fail(ErrorCode::not_found, "no running copy was found");
    }
    UniqueFd fd = std::move(peer_);  // one message per connection
    if (bytes.size() > UINT32_MAX) {
      return fail(ErrorCode::invalid_input, "hand-over too large");
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> frame(HEADER_SIZE + bytes.size());
    put_le(frame.data(), kind, 8);
    put_le(frame.data() + 8, bytes.size(), 4);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + HEADER_SIZE);

    std::size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t n =
          retry_on_eintr([&] { return ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL); });
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto ready = wait_for(fd.get(), POLLOUT, deadline); !ready) {
          return ready;
        }
        continue;
      }
      return fail(ErrorCode::io, errno_text("send", errno));
    }

    for (;;) {
      std::uint8_t answer = 0;
      const ssize_t n = retry_on_eintr([&] { return ::recv(fd.get(), &answer, 1, 0); });
      if (n == 1) {
        return answer == ANSWER ? Result<>{} : fail(ErrorCode::failed, "unexpected answer from the running copy");
      }
      if (n == 0) {
        return fail(ErrorCode::refused, "the running copy closed the connection unanswered");
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return fail(ErrorCode::io, errno_text("recv", errno));
      }
      if (auto ready = wait_for(fd.get(), POLLIN, deadline); !ready) {
        return ready;
      }
    }
  }

  Result<> serve(HandoverReceiver receiver) override {
    if (!lock_) {
      // Without the lock the socket's name may belong to a running copy: leave it alone.
      return fail(ErrorCode::refused, "the instance lock is not held");
    }
    if (server_) {
      return fail(ErrorCode::failed, "already serving");
    }
    auto address = socket_address(socket_path_);
    if (!address) {
      return std::unexpected(address.error());
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
      return fail(ErrorCode::io, errno_text("socket", errno));
    }
    if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
      return fail(ErrorCode::io, errno_text(socket_path_.c_str(), errno));
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      return fail(ErrorCode::io, errno_text("bind", errno));
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) {
      const int error = errno;
      ::unlink(socket_path_.c_str());
      return fail(ErrorCode::io, errno_text("listen", error));
    }
    server_ = std::make_unique<Server>(context_.get(), socket_path_, std::move(listener), std::move(receiver),
                                       connection_timeout_);
    return {};
  }

  void release() override {
    server_.reset();  // before the lock: see the notes at the top
    peer_.reset();
    lock_.reset();
  }

 private:
  std::function<Result<std::filesystem::path>(std::string_view)> runtime_dir_;
  ContextPtr context_;
  std::chrono::milliseconds connection_timeout_;
  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd peer_;
  std::unique_ptr<Server> server_;
};

}  // namespace

Result<std::filesystem::path> prepare_runtime_dir(const char* xdg_runtime_dir,
                                                  const std::filesystem::path& fallback_parent, std::string_view app_id,
                                                  uid_t uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    return std::filesystem::path(xdg_runtime_dir);
  }
  std::filesystem::path dir = fallback_parent / (std::string(app_id) + "-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // A restrictive umask may have taken the owner's own bits away.
    if (::chmod(dir.c_str(), 0700) != 0) {
      return fail(ErrorCode::io, errno_text(dir.c_str(), errno));
    }
  } else if (errno != EEXIST) {
    return fail(ErrorCode::io, errno_text(dir.c_str(), errno));
  }
  struct stat status{};
  if (::lstat(dir.c_str(), &status) != 0) {
    return fail(ErrorCode::io, errno_text(dir.c_str(), errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return fail(ErrorCode::refused, dir.native() + " is not a folder");
  }
  if (status.st_uid != uid) {
    return fail(ErrorCode::refused, dir.native() + " belongs to another user");
  }
  if ((status.st_mode & 07777) != 0700) {
    return fail(ErrorCode::refused, dir.native() + " is open to other users");
  }
  return dir;
}

Result<std::filesystem::path> session_runtime_dir(std::string_view app_id) {
  return prepare_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", app_id, ::geteuid());
}

std::unique_ptr<InstanceChannel> create_posix_instance_channel(PosixInstanceOptions options) {
  return std::make_unique<PosixInstanceChannel>(std::move(options));
}

}  // namespace zelk::posix

namespace zelk {

std::unique_ptr<InstanceChannel> create_system_instance_channel() { return posix::create_posix_instance_channel(); }

std::string current_working_directory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return std::string(buffer.data());
    }
    if (errno != ERANGE || buffer.size() > (1U << 20)) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zelk
