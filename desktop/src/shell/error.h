// Error values of the program: every operation that can fail returns Result<T>, and the one
// place at the top (run_shell) turns an error into the program's documented message.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zelk {

enum class ErrorCode {
  failed,         // the operation did not succeed; the message says why
  not_found,      // the thing asked for does not exist
  invalid_input,  // the input does not parse or is out of range
  unsupported,    // the platform cannot answer this (for instance a position under Wayland)
  io,             // a file, socket or system call failed
  timed_out,
  refused,  // the receiver would not take it (for instance dispatch after the loop ended)
  // Something the program needs from where it runs is missing (no display): the user can
  // provide it, so it is no fault of the program.
  unavailable,
};

struct Error {
  ErrorCode code = ErrorCode::failed;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return fail(ErrorCode::failed, std::move(message));
}

}  // namespace zelk
