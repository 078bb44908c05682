// The processes a benchmark run starts: spawning them, finding their descendants in /proc, and
// ending and reaping all of them, so that no process outlives its run.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.h"

namespace zelk::bench {

// Every descendant of `root`, from the parent links in /proc.
[[nodiscard]] std::vector<pid_t> descendants(pid_t root);

// A spawned process that is killed (with its descendants) and reaped unless it has ended.
class Child {
 public:
  // `env` empty: this process's environment.
  [[nodiscard]] static Result<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                           const posix_spawn_file_actions_t* actions = nullptr);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child() { kill_tree(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The wait status once it has ended.
  [[nodiscard]] std::optional<int> poll_exit();
  // Waits for it to end, at most `timeout`, and wakes the moment it does: the wait status, or
  // nothing when it still runs.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void kill_tree();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// As the subreaper, this process inherits every orphan of a run; end and reap them all, but
// keep `keep` (the X server) and its descendants.
void reap_orphans(pid_t keep);

}  // namespace zelk::bench
