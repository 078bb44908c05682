// Windows file access for the state file: files are opened sharing read, write and delete access
// with others; a replacement is written to a new file in the target's folder, flushed to the
// disk, and moved over the target with MOVEFILE_WRITE_THROUGH, which returns only once the move
// itself is on the disk.
#include "shell/durable_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

std::unexpected<Error> io_error(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return fail(ErrorCode::io, win32::error_text(what + " " + win32::path_text(path), code));
}

// Removes the temporary file unless the move has taken it over.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) {
      DeleteFileW(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  [[nodiscard]] const std::wstring& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::wstring path_;
};

// A new file beside `path`, named after it with a suffix no other file has.
Result<std::pair<win32::UniqueHandle, std::wstring>> create_temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    const unsigned long long tag = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                                   (static_cast<unsigned long long>(counter++) << 16);
    std::wstring name = path.native() + L"." + std::to_wstring(tag) + L".tmp";
    win32::UniqueHandle file(
        CreateFileW(name.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() != INVALID_HANDLE_VALUE) {
      return std::pair{std::move(file), std::move(name)};
    }
    const DWORD error = GetLastError();
    file.release();  // INVALID_HANDLE_VALUE: nothing to close
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return io_error("cannot create a temporary file for", path, error);
    }
  }
  return io_error("cannot create a temporary file for", path, ERROR_FILE_EXISTS);
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  win32::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    file.release();
    return fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ErrorCode::not_found : ErrorCode::io,
                win32::error_text("cannot open " + win32::path_text(path), error));
  }
  std::string content;
  std::array<char, READ_BUFFER_SIZE> buffer{};
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return io_error("cannot read", path, GetLastError());
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer.data(), got);
  }
}

Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto created = create_temporary_beside(path);
  if (!created) {
    return std::unexpected(created.error());
  }
  win32::UniqueHandle file = std::move(created->first);
  TemporaryFile temp(std::move(created->second));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(file.get(), bytes.data() + written, chunk, &put, nullptr)) {
      return io_error("cannot write", temp.path(), GetLastError());
    }
    written += put;
  }
  if (!FlushFileBuffers(file.get())) {
    return io_error("cannot flush", temp.path(), GetLastError());
  }
  if (!CloseHandle(file.release())) {
    return io_error("cannot close", temp.path(), GetLastError());
  }
  if (!MoveFileExW(temp.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return io_error("cannot move over", path, GetLastError());
  }
  temp.release();
  return {};
}

}  // namespace zelk
