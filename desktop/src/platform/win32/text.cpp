/*
 * Converts text between UTF-8 and UTF-16 and words Windows error codes as UTF-8 messages. Each
 * conversion calls the system twice, first to measure, then to fill a string of exactly that size.
 * The error functions share system_text(), which itself relies on narrow().
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <cstdio>
#include <memory>

namespace zelk::win32 {

std::wstring widen(std::string_view utf8) {
  // The system call takes an int length and rejects zero, so empty and oversized input both give
  // an empty string.
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  const int length = static_cast<int>(utf8.size());
  // With an explicit length no terminator is counted and embedded NULs are kept; the two bytes of
  // "é" measure as 1.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  const int length = static_cast<int>(utf16.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

namespace {

// The system's text for a code, without its trailing full stop and line break; "error" if it
// has none.
std::string system_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so it receives the pointer's address; inserts such as %1 stay
  // as written because no arguments are supplied.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.remove_suffix(1);
  }
  return text.empty() ? std::string("error") : narrow(text);
}

}  // namespace

std::string error_text(std::string_view what, std::uint32_t code) {
  return std::string(what) + ": " + system_text(code) + " (" + std::to_string(code) + ")";
}

std::string hresult_text(std::string_view what, std::int32_t result) {
  const auto code = static_cast<std::uint32_t>(result);
  // Holds "0x", eight digits and the terminator: -2147024891 becomes 0x80070005.
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return std::string(what) + ": " + system_text(code) + " (" + hex + ")";
}

// Call this straight after the failing function, since another system call may overwrite the
// thread's last error.
std::string last_error_text(std::string_view what) { return error_text(what, GetLastError()); }

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** raw = CommandLineToArgvW(GetCommandLineW(), &count);
  // The pointer array and its strings are one block, so a single LocalFree releases both. If
  // parsing fails, the list stays empty.
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> owned(raw, &LocalFree);
  std::vector<std::string> args;
  for (int i = 0; raw != nullptr && i < count; ++i) {
    args.push_back(narrow(raw[i]));
  }
  return args;
}

}  // namespace zelk::win32
