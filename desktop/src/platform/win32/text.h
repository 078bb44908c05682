// UTF-8 and UTF-16 conversion at the Win32 boundary, and the text of a Win32 error code.
// Invalid input never fails a conversion: it becomes U+FFFD, as the system's own converters do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// A path as UTF-8 text, for messages. (path::string() converts to the ANSI code page and throws
// for characters it lacks.)
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// "<what>: <system text> (<code>)".
[[nodiscard]] std::string error_text(std::string_view what, std::uint32_t code);
// The same for the calling thread's last error.
[[nodiscard]] std::string last_error_text(std::string_view what);
// "<what>: <system text> (0x80070002)": a COM result, in the hexadecimal form its documentation
// and search engines know it by.
[[nodiscard]] std::string hresult_text(std::string_view what, std::int32_t result);

// The process's command line as the system holds it (UTF-16), split by the system's rules,
// argument 0 first, each converted to UTF-8.
[[nodiscard]] std::vector<std::string> command_line_arguments();

}  // namespace zelk::win32
