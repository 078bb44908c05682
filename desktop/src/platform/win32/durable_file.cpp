// Windows file access for the state file: files are opened sharing read, write and delete access
// with others; reads only of a regular file of bounded size, whose handle is checked before
// anything is read from it, so that a device, a named pipe or a folder in the file's place (by
// its name or at the end of a link) is refused at once; a replacement is written to a new file in
// the target's folder, flushed to the disk, and moved over the target with MOVEFILE_WRITE_THROUGH,
// which returns only once the move itself is on the disk. A virus scanner or a search indexer
// that has the target open without delete sharing refuses the move for a moment: it is tried
// again for about a second before the replacement gives up, the old file untouched.
#include "shell/durable_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

namespace zelk {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr std::wstring_view TEMPORARY_SUFFIX = L".tmp";
constexpr int MOVE_RETRIES = 10;
constexpr DWORD MOVE_RETRY_DELAY_MS = 100;

std::unexpected<Error> io_error(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return fail(ErrorCode::io, win32::error_text(what + " " + win32::path_text(path), code));
}

std::unexpected<Error> not_regular(const std::filesystem::path& path) {
  return fail(ErrorCode::invalid_input, win32::path_text(path) + " is not a regular file");
}

std::unexpected<Error> too_large(const std::filesystem::path& path) {
  return fail(ErrorCode::invalid_input,
              win32::path_text(path) + " is larger than " + std::to_string(MAX_WHOLE_FILE_SIZE) + " bytes");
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

// The tag of a temporary file's name: an unsigned 64-bit number as std::to_wstring writes it.
std::wstring temporary_tag() {
  static std::atomic<unsigned> counter{0};
  const unsigned long long tag = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                                 (static_cast<unsigned long long>(counter++) << 16);
  return std::to_wstring(tag);
}

bool is_temporary_tag(std::wstring_view tag) {
  constexpr std::wstring_view LARGEST = L"18446744073709551615";
  if (tag.empty() || tag.size() > LARGEST.size() || (tag.size() > 1 && tag.front() == L'0') ||
      !std::all_of(tag.begin(), tag.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    return false;
  }
  return tag.size() < LARGEST.size() || tag <= LARGEST;
}

// A name create_temporary_beside made from `target`'s: "<target>.<tag>.tmp", exactly.
bool is_temporary_of(std::wstring_view name, std::wstring_view target) {
  if (name.size() <= target.size() + 1 + TEMPORARY_SUFFIX.size() || !name.starts_with(target) ||
      name[target.size()] != L'.' || !name.ends_with(TEMPORARY_SUFFIX)) {
    return false;
  }
  return is_temporary_tag(name.substr(target.size() + 1, name.size() - target.size() - 1 - TEMPORARY_SUFFIX.size()));
}

struct FindCloser {
  void operator()(HANDLE search) const { FindClose(search); }
};

// Temporary files of `path` left by a replacement that never finished. Only one copy of the
// program writes the file, so none of them is in use. Folders, links and devices of such a name
// are nothing this program made, and stay.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::wstring target = path.filename().native();
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    folder = L".";
  }
  WIN32_FIND_DATAW found{};
  const HANDLE first =
      FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) {
    return;
  }
  const std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser> search(first);
  constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if ((found.dwFileAttributes & NOT_A_FILE) == 0 && is_temporary_of(found.cFileName, target)) {
      DeleteFileW((folder / found.cFileName).c_str());
    }
  } while (FindNextFileW(search.get(), &found));
}

// A new file beside `path`, named after it with a suffix no other file has.
Result<std::pair<win32::UniqueHandle, std::wstring>> create_temporary_beside(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    std::wstring name = path.native() + L"." + temporary_tag() + std::wstring(TEMPORARY_SUFFIX);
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

// Whether a refused move may be another program holding the target open for a while, rather than
// something no wait will change (a folder or a read-only file in its place).
bool held_by_another(const std::filesystem::path& path, DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

bool move_over(const std::wstring& from, const std::filesystem::path& to) {
  for (int retry = 0;; ++retry) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (retry == MOVE_RETRIES || !held_by_another(to, error)) {
      SetLastError(error);
      return false;
    }
    Sleep(MOVE_RETRY_DELAY_MS);
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Backup semantics let a folder open too, to be refused below like any other non-file. Opening
  // never waits: a named pipe without a free instance fails at once, and a device, a pipe or a
  // folder opens without a read.
  win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    file.release();
    return fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ErrorCode::not_found : ErrorCode::io,
                win32::error_text("cannot open " + win32::path_text(path), error));
  }
  // What the handle reached, wherever a link led: a device answers no file information.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return not_regular(path);
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (size > MAX_WHOLE_FILE_SIZE) {
    return too_large(path);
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
    // The file may grow while it is read.
    if (content.size() + got > MAX_WHOLE_FILE_SIZE) {
      return too_large(path);
    }
    content.append(buffer.data(), got);
  }
}

Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  remove_stale_temporaries(path);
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
  if (!move_over(temp.path(), path)) {
    return io_error("cannot move over", path, GetLastError());
  }
  temp.release();
  return {};
}

}  // namespace zelk
