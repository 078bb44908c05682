// The hand-over server. Design notes:
// - It runs entirely from GLib sources on the given context. Each accept is read at once, so a
//   sender whose frame is already there is answered without taking a slot; a connection that is
//   silent or sends half a message holds only what it sent, until its deadline or until newer
//   connections push it out.
// - Only the socket it bound is unlinked when it goes: the path may name another copy's since.
#include "platform/linux/handover_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/linux/eintr.h"

namespace zelk::linux_os {
namespace {

// Accepts per dispatch: a flood of connections is worked through between the loop's other events.
constexpr int ACCEPTS_PER_DISPATCH = 64;

struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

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

class Server;

struct Connection {
  Server* server = nullptr;
  UniqueFd fd;
  std::vector<std::uint8_t> buffer;  // what has arrived, never more
  SourcePtr readable;
  SourcePtr deadline;
};

class Server final : public HandoverServer {
 public:
  Server(GMainContext* context, std::filesystem::path socket_path, UniqueFd listener, HandoverReceiver receiver,
         HandoverLimits limits)
      : context_(context),
        socket_path_(std::move(socket_path)),
        bound_(id_of_path(socket_path_)),
        listener_(std::move(listener)),
        receiver_(std::move(receiver)),
        connection_timeout_(limits.connection_timeout),
        max_connections_(std::max<std::size_t>(1, limits.max_connections)),
        max_frame_(limits.max_frame),
        uid_(::geteuid()) {
    start_accepting();
  }

  ~Server() override {
    connections_.clear();
    accepting_.reset();
    // Only the socket this copy bound: another copy may have bound its own there since.
    if (bound_ && id_of_path(socket_path_) == bound_) {
      ::unlink(socket_path_.c_str());
    }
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
    for (int accepted_count = 0; accepted_count < ACCEPTS_PER_DISPATCH; ++accepted_count) {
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
    if (peer_uid(fd.get()) != uid_) {
      return;  // another user's copy, or one we cannot identify: closed unanswered
    }
    auto owned = std::make_unique<Connection>();
    Connection* connection = owned.get();
    connection->server = this;
    connection->fd = std::move(fd);
    connections_.push_back(std::move(owned));
    // A sender writes its frame as soon as it has connected: it is usually all there already.
    if (!read_from(connection)) {
      return;
    }
    if (connections_.size() > max_connections_) {
      (void)take(connections_.front().get());  // the oldest incomplete one makes room
    }
    connection->readable.reset(
        g_unix_fd_source_new(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(connection->readable.get(), G_SOURCE_FUNC(&Server::on_readable), connection, nullptr);
    g_source_attach(connection->readable.get(), context_);
    const auto timeout = std::clamp<std::int64_t>(connection_timeout_.count(), 0, G_MAXUINT);
    connection->deadline.reset(g_timeout_source_new(static_cast<guint>(timeout)));
    g_source_set_callback(connection->deadline.get(), &Server::on_deadline, connection, nullptr);
    g_source_attach(connection->deadline.get(), context_);
  }

  static gboolean on_deadline(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    (void)connection->server->take(connection);  // dropped unanswered
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    (void)connection->server->read_from(connection);  // a finished one is gone either way
    return G_SOURCE_CONTINUE;                         // a finished connection has destroyed this source already
  }

  // Reads what has arrived; a whole message is handed on, a broken one dropped. True while the
  // connection is still waiting for more.
  bool read_from(Connection* connection) {
    std::vector<std::uint8_t>& buffer = connection->buffer;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
      std::size_t wanted = HANDOVER_HEADER_SIZE;
      if (buffer.size() >= HANDOVER_HEADER_SIZE) {
        const std::uint64_t length = get_le(buffer.data() + 8, 4);
        if (length > max_frame_) {
          (void)take(connection);  // dropped unanswered
          return false;
        }
        wanted = HANDOVER_HEADER_SIZE + static_cast<std::size_t>(length);
        if (buffer.size() == wanted) {
          deliver(connection);
          return false;
        }
      }
      const std::size_t ask = std::min(chunk.size(), wanted - buffer.size());
      const ssize_t got = ::recv(connection->fd.get(), chunk.data(), ask, 0);
      if (got > 0) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + got);
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;  // the rest comes later, or never, and then the deadline ends it
      }
      (void)take(connection);  // closed or failed before the message was complete
      return false;
    }
  }

  void deliver(Connection* connection) {
    std::unique_ptr<Connection> owned = take(connection);
    const std::uint64_t kind = get_le(owned->buffer.data(), 8);
    receiver_(kind, std::span<const std::uint8_t>(owned->buffer).subspan(HANDOVER_HEADER_SIZE));
    // The sender waits for this byte; a sender already gone is no matter.
    (void)::send(owned->fd.get(), &HANDOVER_ANSWER, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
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
  std::optional<FileId> bound_;
  UniqueFd listener_;
  HandoverReceiver receiver_;
  std::chrono::milliseconds connection_timeout_;
  std::size_t max_connections_;
  std::size_t max_frame_;
  uid_t uid_;
  SourcePtr accepting_;
  // In the order they were admitted: the front is the oldest.
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace

std::vector<std::uint8_t> handover_frame(std::uint64_t kind, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> frame(HANDOVER_HEADER_SIZE + bytes.size());
  put_le(frame.data(), kind, 8);
  put_le(frame.data() + 8, bytes.size(), 4);
  std::copy(bytes.begin(), bytes.end(), frame.begin() + HANDOVER_HEADER_SIZE);
  return frame;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
    return std::nullopt;
  }
  return peer.uid;
}

std::optional<FileId> id_of_path(const std::filesystem::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> id_of_fd(int fd) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return FileId{status.st_dev, status.st_ino};
}

std::unique_ptr<HandoverServer> serve_handovers(GMainContext* context, std::filesystem::path socket_path,
                                                UniqueFd listener, HandoverReceiver receiver, HandoverLimits limits) {
  return std::make_unique<Server>(context, std::move(socket_path), std::move(listener), std::move(receiver), limits);
}

}  // namespace zelk::linux_os
