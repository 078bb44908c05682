// The serving side of the instance channel's hand-over endpoint: a listening Unix socket whose
// connections are served from sources on a GLib main context, never blocking it. Every
// descriptor is non-blocking and every connection has a deadline; a connection from another user
// (SO_PEERCRED) and a message over the size cap are dropped without an answer. At most so many
// connections are served at once: a newer one pushes out the oldest that is still incomplete, so
// that stalled clients can neither hold the endpoint nor the descriptors, and a frame's buffer
// grows only as its bytes arrive. Also the frame and the file and peer checks both sides use.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "shell/instance_channel.h"

namespace zelk::linux_os {

// One message per connection: kind (u64 little-endian), length (u32 little-endian), the bytes;
// the receiver answers with the one byte HANDOVER_ANSWER after the message has been handled.
inline constexpr std::size_t HANDOVER_HEADER_SIZE = 12;
inline constexpr std::uint8_t HANDOVER_ANSWER = 1;

// The message as it goes on the connection; `bytes` must fit the u32 length.
[[nodiscard]] std::vector<std::uint8_t> handover_frame(std::uint64_t kind, std::span<const std::uint8_t> bytes);

// The user of the process at the other end of a connected Unix socket.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

// The file a path names (a symlink itself), to tell one file from another that took its place.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
[[nodiscard]] std::optional<FileId> id_of_path(const std::filesystem::path& path);
[[nodiscard]] std::optional<FileId> id_of_fd(int fd);

struct HandoverLimits {
  // How long a connection may take to deliver its message before it is dropped.
  std::chrono::milliseconds connection_timeout;
  // How many connections are served at once (at least one).
  std::size_t max_connections;
  // The most bytes a message may carry after its header.
  std::size_t max_frame;
};

// Serving until destroyed; then every connection closes and the socket file goes, if the path
// still names the one bound here.
class HandoverServer {
 public:
  virtual ~HandoverServer() = default;
};

// Serves `listener`, bound and listening at `socket_path`, on `context`: each whole message of a
// connection of this user goes to `receiver`, then is answered. Used, and destroyed, on the
// thread that runs `context`.
[[nodiscard]] std::unique_ptr<HandoverServer> serve_handovers(GMainContext* context, std::filesystem::path socket_path,
                                                              UniqueFd listener, HandoverReceiver receiver,
                                                              HandoverLimits limits);

}  // namespace zelk::linux_os
