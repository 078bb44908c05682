// libFuzzer target for the state file's reader: no input may crash it or trip a sanitizer, and
// every file it accepts must come back from the writer as a file that reads to the same table,
// and that the writer then writes byte for byte the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/window_state.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view written) {
  std::fprintf(stderr, "%s\n  input:   %.*s\n  written: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(written.size()), written.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto table = zelk::parse_state_file(input);
  if (!table) {
    return 0;
  }
  const std::string written = zelk::serialize_state_file(*table);
  auto again = zelk::parse_state_file(written);
  if (!again) {
    fail("the writer's file is rejected", input, written);
  }
  if (*again != *table) {
    fail("the writer's file reads to another table", input, written);
  }
  if (zelk::serialize_state_file(*again) != written) {
    fail("the table is written differently the second time", input, written);
  }
  return 0;
}
