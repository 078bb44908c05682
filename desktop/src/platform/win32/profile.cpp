// The web view's profile on Windows: the control's user data folder, created here so that a
// folder that cannot be made fails the bootstrap rather than the control's first write.
#include <system_error>

#include "platform/win32/text.h"
#include "platform/win32/win32_backend.h"

namespace zelk::win32 {
namespace {

class FolderProfile final : public WebViewProfile {
 public:
  explicit FolderProfile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& data_directory() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace

Result<std::unique_ptr<WebViewProfile>> create_profile(const std::filesystem::path& data_directory) {
  std::error_code ec;
  std::filesystem::create_directories(data_directory, ec);
  if (ec) {
    return fail(ErrorCode::io, "cannot create " + path_text(data_directory) + ": " + ec.message());
  }
  return std::make_unique<FolderProfile>(data_directory);
}

}  // namespace zelk::win32
