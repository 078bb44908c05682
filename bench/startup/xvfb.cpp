#include "xvfb.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

namespace zelk::bench {

namespace {

// Whether an X server answers at `name`.
bool answers(const std::string& name) { return DisplayPtr(XOpenDisplay(name.c_str())) != nullptr; }

}  // namespace

// A number given on the command line is locked in /tmp, which every network namespace shares;
// -displayfd only looks at the sockets of the server's own namespace and locks nothing, so
// servers in other namespaces took the same number and replaced each other's socket file.
Result<XServer> start_xvfb() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> numbers(1000, 29999);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = numbers(random);
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
      continue;
    }
    const std::string name = ":" + std::to_string(number);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: the probe below is its first client, and a server that resets when its last
    // client leaves refuses the next one for a moment.
    auto child =
        Child::spawn({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!child) return std::unexpected(child.error());
    // Up once it answers; a server that ends found the number taken meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!child->poll_exit() && std::chrono::steady_clock::now() < deadline) {
      if (answers(name)) return XServer{std::move(*child), name};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return fail(ErrorCode::failed, "no display number free for Xvfb");
}

}  // namespace zelk::bench
