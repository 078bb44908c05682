// Threads on Windows: _beginthreadex, because std::thread cannot choose its stack size and the
// CRT must know about every thread that calls it. The fail-fast stop is __fastfail, which ends
// the process at once without unwinding, running exit handlers or asking a debugger.
#include "shell/threads.h"

#include <windows.h>

#include <process.h>

#include <memory>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

// FAST_FAIL_FATAL_APP_EXIT; mingw-w64's headers have neither it nor __fastfail.
constexpr unsigned FAST_FAIL_FATAL_APP_EXIT_CODE = 7;

// What __fastfail compiles to on x64: interrupt 0x29 with the reason in ecx.
[[noreturn]] void fast_fail(unsigned code) {
  __asm__ __volatile__("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

unsigned __stdcall run_task(void* raw) {
  std::unique_ptr<Task> task(static_cast<Task*>(raw));
  (*task)();
  return 0;
}

Result<win32::UniqueHandle> start_thread(Task task, std::size_t stack_size) {
  auto owned = std::make_unique<Task>(std::move(task));
  // The stack size is the reservation, not the first commit, as for the main thread.
  const auto raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_task, owned.get(),
                                  stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (raw == 0) {
    return fail(ErrorCode::failed, win32::last_error_text("cannot start a thread"));
  }
  owned.release();  // the thread owns it now
  return win32::UniqueHandle(reinterpret_cast<HANDLE>(raw));
}

}  // namespace

Result<> run_on_thread_and_join(std::size_t stack_size, Task task) {
  if (stack_size > 0xffffffffu) {
    return fail(ErrorCode::invalid_input, "stack size too large");
  }
  auto thread = start_thread(std::move(task), stack_size);
  if (!thread) {
    return std::unexpected(thread.error());
  }
  WaitForSingleObject(thread->get(), INFINITE);
  return {};
}

Result<> start_detached_thread(Task task) {
  auto thread = start_thread(std::move(task), 0);
  if (!thread) {
    return std::unexpected(thread.error());
  }
  return {};  // closing the handle detaches the thread
}

void write_error_line(std::string_view message) {
  std::string line(message);
  line += '\n';
  // A GUI-subsystem program usually has no standard error; whoever started it may have given one.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) {
    return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(line.size() - done);
    if (!WriteFile(err, line.data() + done, chunk, &written, nullptr) || written == 0) {
      break;
    }
    done += written;
  }
}

void fail_fast(std::string_view message) {
  write_error_line(message);
  fast_fail(FAST_FAIL_FATAL_APP_EXIT_CODE);
}

}  // namespace zelk
