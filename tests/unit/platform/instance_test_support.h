// Helpers for the instance channel's tests: temporary folders, raw socket clients that speak
// (or break) the hand-over framing, and child processes whose output is read line by line.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_dir.h"

extern char** environ;

namespace zelk::testing {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// A hand-over frame: kind (u64 little-endian), length (u32 little-endian), bytes.
inline std::string frame(std::uint64_t kind, const std::string& bytes) {
  std::string out(12, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(kind >> (8 * i));
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>(length >> (8 * i));
  return out + bytes;
}

inline sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

inline Fd connect_to(const std::filesystem::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = unix_address(path);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return Fd();
  }
  return fd;
}

// A bound, listening socket that nobody serves.
inline Fd listen_at(const std::filesystem::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = unix_address(path);
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return Fd();
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class AnswerState { pending, answered, closed };

// Looks, without waiting, whether the receiver has answered or hung up.
inline AnswerState poll_answer(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) {
    return AnswerState::pending;
  }
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 1) return AnswerState::answered;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return AnswerState::pending;
  return AnswerState::closed;
}

// The answer byte, or nothing when the connection ends first or the time is up.
inline std::optional<std::uint8_t> read_answer(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
    return std::nullopt;
  }
  std::uint8_t byte = 0;
  return ::recv(fd, &byte, 1, 0) == 1 ? std::optional(byte) : std::nullopt;
}

// A child process with its standard output on a pipe.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;           // argv[0] is both the program and argument 0
    std::map<std::string, std::string> env;  // added to (or replacing in) this process's environment
    std::filesystem::path cwd;
    std::optional<uid_t> uid;                        // run as this user (needs root)
    bool quiet = false;                              // standard error to /dev/null
    bool stderr_too = false;                         // standard error into the same pipe as standard output
    std::optional<rlim_t> max_files = std::nullopt;  // RLIMIT_NOFILE of the child
    // An empty read-only file system over this folder, seen by the child only (needs root).
    std::filesystem::path read_only_folder = {};
  };

  explicit Child(const Options& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    start_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(write_end.get(), STDOUT_FILENO);
      if (options.stderr_too) {
        ::dup2(write_end.get(), STDERR_FILENO);
      }
      if (!options.read_only_folder.empty() &&
          (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("zelk-test", options.read_only_folder.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0))
        _exit(124);
      if (options.max_files) {
        const rlimit limit{*options.max_files, *options.max_files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
      }
      if (options.quiet) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
      }
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
      if (options.uid && (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0))
        _exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    out_ = std::move(read_end);
    ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
  }

  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started() const { return start_; }

  // The next line of output (without its line break), or nothing at the end or time limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !out_) return std::nullopt;
      pollfd entry{out_.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_.get(), chunk, sizeof(chunk));
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        out_.reset();
      }
    }
  }

  // Every remaining line, until the child closes its output or the time is up.
  std::vector<std::string> read_lines(std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (auto line = read_line(
               std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
      lines.push_back(*line);
    }
    return lines;
  }

  // The exit status (or 128 + signal), or nothing when it is still running at the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      if (done < 0 || std::chrono::steady_clock::now() > end) return std::nullopt;
      ::usleep(2000);
    }
  }

  // Asks the child to end (SIGTERM), so that it can clean up; kills it if it does not.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(5'000)) {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(grace)) kill_now();
    }
  }

  void kill_now() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait(std::chrono::milliseconds(10'000));
    }
  }

 private:
  pid_t pid_ = -1;
  Fd out_;
  std::string buffer_;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point start_;
};

inline std::string to_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace zelk::testing
