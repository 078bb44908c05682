// Threads on POSIX: pthreads, because std::thread cannot choose its stack size.
#include "shell/threads.h"

#include "platform/linux/eintr.h"

#include <pthread.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zelk {
namespace {

void* run_task(void* raw) {
  std::unique_ptr<Task> task(static_cast<Task*>(raw));
  (*task)();
  return nullptr;
}

struct ThreadAttr {
  pthread_attr_t attr{};
  ThreadAttr() { pthread_attr_init(&attr); }
  ~ThreadAttr() { pthread_attr_destroy(&attr); }
  ThreadAttr(const ThreadAttr&) = delete;
  ThreadAttr& operator=(const ThreadAttr&) = delete;
};

Result<> start_thread(Task task, std::size_t stack_size, bool detached, pthread_t* out) {
  ThreadAttr attr;
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr.attr, stack_size); rc != 0) {
      return fail(ErrorCode::failed, std::strerror(rc));
    }
  }
  if (detached) {
    (void)pthread_attr_setdetachstate(&attr.attr, PTHREAD_CREATE_DETACHED);  // fails only for a bad value
  }
  auto owned = std::make_unique<Task>(std::move(task));
  pthread_t thread{};
  if (int rc = pthread_create(&thread, &attr.attr, run_task, owned.get()); rc != 0) {
    return fail(ErrorCode::failed, std::strerror(rc));
  }
  (void)owned.release();  // the thread owns it now
  if (out != nullptr) {
    *out = thread;
  }
  return {};
}

}  // namespace

Result<> run_on_thread_and_join(std::size_t stack_size, Task task) {
  pthread_t thread{};
  if (auto started = start_thread(std::move(task), stack_size, false, &thread); !started) {
    return started;
  }
  pthread_join(thread, nullptr);
  return {};
}

Result<> start_detached_thread(Task task) { return start_thread(std::move(task), 0, true, nullptr); }

void write_error_line(std::string_view message) {
  std::string line(message);
  line += '\n';
  // write(2) rather than stdio: nothing may be buffered when the process aborts.
  (void)linux_os::write_all(STDERR_FILENO, line.data(), line.size());  // nowhere left to say it
}

void fail_fast(std::string_view message) {
  write_error_line(message);
  std::abort();
}

}  // namespace zelk
