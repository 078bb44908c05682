// The Linux instance channel. Design notes:
// - Only the holder of the flock binds the socket, so unlinking whatever sits at the socket's
//   path before binding only ever removes a file left by a crashed copy. At release the socket
//   goes first and the lock last, so a new first copy never sees its fresh socket unlinked; and
//   the socket is unlinked only while the path still names the one this copy bound.
// - A lock file can be removed while its holder runs (a cleaner of temporary files): a copy that
//   then takes a new lock file still finds the running copy's socket answering, and hands over
//   to it instead of running beside it. A lock taken on a file that was replaced between open
//   and flock is taken again on the file the path names.
// - The later copy's look is a connect: a socket file without a listener (a crashed copy's, or
//   one about to be replaced) refuses it, and the copy looks again.
// - The serving side is handover_server.cpp's.
#include "platform/linux/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/eintr.h"
#include "platform/linux/handover_server.h"
#include "platform/linux/io_error.h"
#include "platform/linux/unique_fd.h"

namespace zelk::linux_os {
namespace {

// How often a lock whose file was replaced under it is taken again before giving up.
constexpr int LOCK_ATTEMPTS = 8;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

// A Unix socket address for `path`. A path too long for one (a deep home folder, say) is named
// through a descriptor of its folder, held as long as the address is used: /proc/self/fd/<n>/
// and the socket's name. The socket file is the same, so every copy still meets at it.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;
};

Result<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.size() >= sizeof(result.address.sun_path)) {
    result.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.folder) {
      return fail(ErrorCode::io, errno_text(path.parent_path().native(), errno));
    }
    text = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + path.filename().native();
  }
  if (path.empty() || text.size() >= sizeof(result.address.sun_path)) {
    return fail(ErrorCode::invalid_input, "the socket name " + path.filename().native() + " is longer than " +
                                              std::to_string(sizeof(result.address.sun_path) - 1) + " bytes");
  }
  std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
  return result;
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

// What a connect to the socket's path found.
enum class Endpoint {
  none,     // nothing listens there (no file, or a crashed copy's)
  ours,     // a process of this user serves it
  foreign,  // a process of another user serves it
};

Endpoint connect_to_endpoint(const std::filesystem::path& path, UniqueFd& connected) {
  auto address = socket_address(path);
  if (!address) {
    return Endpoint::none;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    return Endpoint::none;
  }
  const int rc = retry_on_eintr([&] {
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof(address->address));
  });
  // ENOENT or ECONNREFUSED: nobody serves yet. EAGAIN: its queue is full; look again.
  if (rc != 0) {
    return Endpoint::none;
  }
  if (peer_uid(fd.get()) != ::geteuid()) {
    return Endpoint::foreign;
  }
  connected = std::move(fd);
  return Endpoint::ours;
}

// The lock in one folder: held, held by another copy, or the folder cannot be used (the error).
struct FolderLock {
  InstanceRole role = InstanceRole::later;
  std::filesystem::path socket_path;
  UniqueFd lock;
  UniqueFd peer;  // a later copy that found the running copy already has its connection
};

class LinuxInstanceChannel final : public InstanceChannel {
 public:
  explicit LinuxInstanceChannel(LinuxInstanceOptions options)
      : runtime_dir_(std::move(options.runtime_dir)),
        fallback_dir_(std::move(options.fallback_dir)),
        report_(std::move(options.report)),
        context_(g_main_context_ref(options.context != nullptr ? options.context : g_main_context_default())),
        connection_timeout_(options.connection_timeout),
        max_connections_(options.max_connections) {}

  ~LinuxInstanceChannel() override { release(); }

  Result<InstanceRole> acquire_lock(std::string_view app_id) override {
    if (server_) {
      return InstanceRole::first;
    }
    peer_.reset();
    lock_.reset();
    auto primary = runtime_dir_(app_id);
    std::string refused = primary ? std::string() : primary.error().message;
    if (primary) {
      auto taken = lock_in(*primary, app_id);
      if (taken) {
        return keep(std::move(*taken));
      }
      refused = taken.error().message;
    }
    Result<std::filesystem::path> fallback = fail(ErrorCode::not_found, "no other folder");
    if (fallback_dir_) {
      fallback = fallback_dir_(app_id);
    }
    if (!fallback) {
      say("ZELK: " + refused + "; " + fallback.error().message + "; running without the single-instance lock");
      return std::unexpected(fallback.error());
    }
    auto taken = lock_in(*fallback, app_id);
    if (!taken) {
      say("ZELK: " + refused + "; " + taken.error().message + "; running without the single-instance lock");
      return std::unexpected(taken.error());
    }
    say("ZELK: " + refused + "; using " + fallback->native() + " instead");
    return keep(std::move(*taken));
  }

  bool find_peer() override {
    if (peer_) {
      return true;
    }
    if (socket_path_.empty()) {
      return false;
    }
    const Endpoint found = connect_to_endpoint(socket_path_, peer_);
    if (found == Endpoint::foreign) {
      say("ZELK: " + socket_path_.native() + " is served by another user's process; nothing is handed over to it");
    }
    return found == Endpoint::ours;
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
    const std::vector<std::uint8_t> frame = handover_frame(kind, bytes);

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
      return fail(ErrorCode::refused, errno_text("send", errno));
    }

    for (;;) {
      std::uint8_t answer = 0;
      const ssize_t n = retry_on_eintr([&] { return ::recv(fd.get(), &answer, 1, 0); });
      if (n == 1) {
        return answer == HANDOVER_ANSWER ? Result<>{}
                                         : fail(ErrorCode::failed, "unexpected answer from the running copy");
      }
      if (n == 0) {
        return fail(ErrorCode::refused, "the running copy closed the connection unanswered");
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return fail(ErrorCode::refused, errno_text("recv", errno));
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
      return fail(ErrorCode::io, errno_text(socket_path_.native(), errno));
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof(address->address)) != 0) {
      return fail(ErrorCode::io, errno_text("bind", errno));
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) {
      const int error = errno;
      ::unlink(socket_path_.c_str());
      return fail(ErrorCode::io, errno_text("listen", error));
    }
    server_ = serve_handovers(context_.get(), socket_path_, std::move(listener), std::move(receiver),
                              HandoverLimits{connection_timeout_, max_connections_, MAX_HANDOVER_FRAME});
    return {};
  }

  void release() override {
    server_.reset();  // before the lock: see the notes at the top
    peer_.reset();
    lock_.reset();
  }

  std::string launch_activation_token() const override {
    // Wayland launchers set the first, X11 launchers the second.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
      if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
        return value;
      }
    }
    return {};
  }

 private:
  Result<InstanceRole> keep(FolderLock taken) {
    socket_path_ = std::move(taken.socket_path);
    lock_ = std::move(taken.lock);
    peer_ = std::move(taken.peer);
    return taken.role;
  }

  // Takes the lock in `dir`. An error means the folder cannot be used for it.
  static Result<FolderLock> lock_in(const std::filesystem::path& dir, std::string_view app_id) {
    const std::filesystem::path socket_path = dir / (std::string(app_id) + std::string(SOCKET_SUFFIX));
    const std::filesystem::path lock_path = dir / (std::string(app_id) + std::string(LOCK_SUFFIX));
    if (auto address = socket_address(socket_path); !address) {
      return fail(ErrorCode::refused, "cannot use " + dir.native() + " (" + address.error().message + ")");
    }
    struct stat status{};
    if (::lstat(socket_path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
      return fail(ErrorCode::refused, "cannot use " + dir.native() + " (" + socket_path.native() + " is not a socket)");
    }
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
      UniqueFd fd(retry_on_eintr([&] {
        return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
      }));
      if (!fd) {
        return fail(ErrorCode::refused,
                    "cannot use " + dir.native() + " (" + errno_text(lock_path.native(), errno) + ")");
      }
      if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail(ErrorCode::refused,
                    "cannot use " + dir.native() + " (" + lock_path.native() + " is not a regular file)");
      }
      if (retry_on_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
          return FolderLock{InstanceRole::later, socket_path, UniqueFd(), UniqueFd()};
        }
        return fail(ErrorCode::refused, "cannot use " + dir.native() + " (" + errno_text("flock", errno) + ")");
      }
      // The file may have been removed or replaced since it was opened: a lock on it then
      // excludes nobody.
      const auto held = id_of_fd(fd.get());
      if (!held || held != id_of_path(lock_path)) {
        continue;
      }
      // A running copy whose lock file was removed still serves: it is the first copy.
      UniqueFd peer;
      if (connect_to_endpoint(socket_path, peer) == Endpoint::ours) {
        return FolderLock{InstanceRole::later, socket_path, UniqueFd(), std::move(peer)};
      }
      return FolderLock{InstanceRole::first, socket_path, std::move(fd), UniqueFd()};
    }
    return fail(ErrorCode::refused, "cannot use " + dir.native() + " (" + lock_path.native() + " keeps changing)");
  }

  void say(const std::string& line) {
    if (report_ && std::find(said_.begin(), said_.end(), line) == said_.end()) {
      said_.push_back(line);
      report_(line);
    }
  }

  std::function<Result<std::filesystem::path>(std::string_view)> runtime_dir_;
  std::function<Result<std::filesystem::path>(std::string_view)> fallback_dir_;
  std::function<void(const std::string&)> report_;
  ContextPtr context_;
  std::chrono::milliseconds connection_timeout_;
  std::size_t max_connections_;
  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd peer_;
  std::unique_ptr<HandoverServer> server_;
  std::vector<std::string> said_;  // each line is told once, however often the lock is taken
};

}  // namespace

void report_to_stderr(const std::string& line) {
  const std::string text = line + "\n";
  (void)write_all(STDERR_FILENO, text.data(), text.size());  // nowhere left to say it
}

std::unique_ptr<InstanceChannel> create_linux_instance_channel(LinuxInstanceOptions options) {
  return std::make_unique<LinuxInstanceChannel>(std::move(options));
}

}  // namespace zelk::linux_os

namespace zelk {

std::unique_ptr<InstanceChannel> create_system_instance_channel() { return linux_os::create_linux_instance_channel(); }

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
