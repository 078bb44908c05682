/*
 * Starts programs, finds their descendants through /proc, and kills and reaps them. A Child holds
 * a pid and, once waitpid has delivered it, the wait status; poll_exit, wait_exit and kill_tree
 * share both. Processes that leave a Child's tree by being re-parented are left to reap_orphans,
 * which searches this process's own descendants.
 */
#include "process_tree.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/linux/unique_fd.h"

extern char** environ;

namespace zelk::bench {

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name in parentheses may itself hold spaces or brackets, so the last bracket
    // counts: in "42 (a) b) S 7" the text from two past it is "S 7", the state and the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t p = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return out;
}

Result<Child> Child::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.empty() ? environ : envp.data());
  if (rc != 0) return fail(ErrorCode::io, "cannot start " + argv[0] + ": " + std::strerror(rc));
  return Child(pid);
}

// The source's pid becomes 0, so its destructor does not kill the process that has moved here.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, 0)), status_(other.status_) {}

std::optional<int> Child::poll_exit() {
  // A second waitpid for a reaped pid would fail, so a known status is returned without asking
  // again.
  if (status_ || pid_ == 0) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  if (status_ || pid_ == 0) return status_;
  // A pidfd becomes readable when the process ends, so the wait neither spins nor oversleeps.
  const linux_os::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd) {
    pollfd entry{pidfd.get(), POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
    return poll_exit();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!poll_exit() && std::chrono::steady_clock::now() < deadline) ::usleep(200);
  return status_;
}

void Child::kill_tree() {
  if (pid_ == 0) return;
  // Descendants first: once the root is gone they are re-parented to this process.
  for (pid_t p : descendants(pid_)) ::kill(p, SIGKILL);
  if (!poll_exit()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
  // With pid_ at 0 a second call, or the destructor after it, does nothing and cannot hit a
  // process that has since been given the same number.
  pid_ = 0;
}

// A Child still running outside the kept tree is killed too and its status consumed here, so call
// this before a spawn or after the exit has been collected.
void reap_orphans(pid_t keep) {
  std::vector<pid_t> kept = descendants(keep);
  kept.push_back(keep);
  for (pid_t p : descendants(::getpid())) {
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) ::kill(p, SIGKILL);
  }
  int status = 0;
  for (;;) {
    const pid_t p = ::waitpid(-1, &status, WNOHANG);
    // Zero means children remain but none has ended, -1 that there are none; a process killed just
    // above may thus be left for a later call.
    if (p <= 0) break;
  }
}

}  // namespace zelk::bench
