// The durable file on POSIX: the contract's cases, with the names mkostemp gives and the places
// only a POSIX system has.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "contracts/durable_file_contract.h"

namespace zelk::testing {

DurableFilePlatform durable_file_platform() {
  return {
      .stale_temporaries = {".window-state.json.a1B2c3", ".window-state.json.XXXXXX", ".window-state.json.000000"},
      .look_alikes = {".window-state.json.bak", ".window-state.json.a1B2c", ".window-state.json.a1B2c3d",
                      ".window-state.json.a1-2c3", "other.json.a1B2c3", ".window-state.jsonXa1B2c3"},
      .temporary_named_folder = ".window-state.json.f0lder",
      .places =
          {
              {"a FIFO nobody writes to",
               [](const auto& folder) {
                 EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
                 return folder / "fifo";
               },
               std::nullopt,
               // A reader stuck in open or read gets the end of the file once a writer came and went.
               [](const std::filesystem::path& path) {
                 const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                 if (writer >= 0) {
                   ::close(writer);
                 }
               }},
              {"a symlink to /dev/zero",
               [](const auto& folder) {
                 std::filesystem::create_symlink("/dev/zero", folder / "zero");
                 return folder / "zero";
               },
               std::nullopt},
              {"a symlink to a regular file",
               [](const auto& folder) {
                 write_text(folder / "target", "{}");
                 std::filesystem::create_symlink("target", folder / "link");
                 return folder / "link";
               },
               "{}"},
          },
  };
}

}  // namespace zelk::testing
