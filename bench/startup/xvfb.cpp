#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/unique_fd.h"

namespace zelk::bench {

Result<XServer> start_xvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(ErrorCode::io, "pipe");
  posix::UniqueFd read_end(fds[0]);
  posix::UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto child =
      Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!child) return std::unexpected(child.error());
  write_end.reset();
  std::string number;
  char c = 0;
  pollfd pfd{read_end.get(), POLLIN, 0};
  while (::poll(&pfd, 1, 10000) == 1 && ::read(read_end.get(), &c, 1) == 1 && c != '\n') number += c;
  if (number.empty()) return fail(ErrorCode::failed, "Xvfb reported no display");
  return XServer{std::move(*child), ":" + number};
}

}  // namespace zelk::bench
