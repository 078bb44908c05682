// System calls that a signal can interrupt (EINTR) are called again here, so that no call site
// writes the loop itself. Calls that wait against a deadline (poll) keep their own loops, which
// recompute what is left of the time-out.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zelk::linux_os {

// Calls `call` until it returns something other than a negative value with errno EINTR.
template <class Call>
[[nodiscard]] auto retry_on_eintr(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) {
      return result;
    }
  }
}

// Writes all `size` bytes. False when a write fails (errno tells why) or writes nothing.
[[nodiscard]] inline bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retry_on_eintr([&] { return ::write(fd, bytes + done, size - done); });
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zelk::linux_os
