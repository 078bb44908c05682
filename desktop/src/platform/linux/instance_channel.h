// The instance channel on Linux. The lock is an exclusive flock on <runtime dir>/<app id>-sim,
// which the kernel drops when its holder dies. The hand-over endpoint is a Unix stream socket
// <runtime dir>/<app id>-siw, bound only by the holder of the lock (which replaces a socket file
// left by a crashed copy) and served on a GLib main context, never blocking it: every
// descriptor is non-blocking and every connection has a deadline.
//
// One message per connection: kind (u64 little-endian), length (u32 little-endian), the bytes;
// the receiver answers with the one byte 1 after the message has been handled. A connection
// from another user (SO_PEERCRED) and a message over MAX_HANDOVER_FRAME bytes are dropped
// without an answer; a later copy hands nothing to a server of another user either. At most
// MAX_SERVED_CONNECTIONS connections are served at once: a newer one pushes out the oldest
// that is still incomplete, so that stalled clients can neither hold the endpoint nor the
// descriptors, and a frame's buffer grows only as its bytes arrive.
//
// A runtime folder that cannot be used (refused, its lock or socket path unusable) gives way to
// a private folder under the user's home; the switch is told on standard error. Every copy
// makes the same choice, so they still meet in one folder. A folder too deep for a socket
// address (a long home path) is used all the same: its socket is bound and reached through a
// descriptor of the folder (/proc/self/fd/<n>/<name>).
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/runtime_folder.h"
#include "shell/error.h"
#include "shell/instance_channel.h"

namespace zelk::linux_os {

inline constexpr std::size_t MAX_HANDOVER_FRAME = 1024 * 1024;
inline constexpr std::size_t MAX_SERVED_CONNECTIONS = 32;
inline constexpr std::chrono::milliseconds HANDOVER_CONNECTION_TIMEOUT{10'000};
inline constexpr std::string_view LOCK_SUFFIX = "-sim";
inline constexpr std::string_view SOCKET_SUFFIX = "-siw";

// Writes one line to standard error.
void report_to_stderr(const std::string& line);

struct LinuxInstanceOptions {
  // Gives the runtime folder for an application identifier.
  std::function<Result<std::filesystem::path>(std::string_view app_id)> runtime_dir = session_runtime_dir;
  // Gives the folder used instead when the runtime folder cannot be used.
  std::function<Result<std::filesystem::path>(std::string_view app_id)> fallback_dir = home_private_dir;
  // Told, one line each, what could not be used and what is used instead.
  std::function<void(const std::string& line)> report = report_to_stderr;
  // Where hand-overs are served; null is the default context, the one the UI loop runs.
  GMainContext* context = nullptr;
  // How long a connection may take to deliver its message before it is dropped.
  std::chrono::milliseconds connection_timeout = HANDOVER_CONNECTION_TIMEOUT;
  // How many connections are served at once.
  std::size_t max_connections = MAX_SERVED_CONNECTIONS;
};

// Must be used, and destroyed, on the thread that runs `options.context`.
[[nodiscard]] std::unique_ptr<InstanceChannel> create_linux_instance_channel(LinuxInstanceOptions options = {});

}  // namespace zelk::linux_os
