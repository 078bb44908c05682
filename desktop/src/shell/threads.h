// Threads and the fail-fast stop. Background threads are detached and own what they run; a
// thread that cannot be started is fatal, as is every startup failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/error.h"

namespace zelk {

using Task = std::move_only_function<void()>;

// Runs `task` on a new thread with the given stack size and waits for it to end.
[[nodiscard]] Result<> run_on_thread_and_join(std::size_t stack_size, Task task);

// Starts `task` on a new detached thread with the platform's default stack; nobody joins it.
[[nodiscard]] Result<> start_detached_thread(Task task);

// Writes the line and a line break to standard error at once, unbuffered; nothing happens where
// the process has none (a Windows program started without one).
void write_error_line(std::string_view line);

// Writes the message and a line break to standard error and ends the process at once: no exit
// path runs, no facility sees an exit event, the status is non-zero.
[[noreturn]] void fail_fast(std::string_view message);

// Like start_detached_thread, but a thread that cannot be started ends the program.
inline void start_detached_thread_or_die(Task task) {
  if (auto started = start_detached_thread(std::move(task)); !started) {
    fail_fast("failed to spawn thread: " + started.error().message);
  }
}

}  // namespace zelk
