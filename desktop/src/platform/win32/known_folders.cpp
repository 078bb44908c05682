/*
 * Asks the shell for a per-user folder and appends the application identifier to it; the two
 * public directory functions differ only in the folder they pass to joined(), and the joined path
 * is composed without being created on disk.
 */
#include "platform/win32/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/win32/text.h"

namespace zelk::win32 {
namespace {

struct CoTaskMemFreer {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

Result<std::filesystem::path> joined(KnownFolder folder, std::string_view app_id) {
  // Joining an empty name would give the base folder that all programs share, so it is refused
  // before the shell is asked.
  if (app_id.empty()) {
    return fail(ErrorCode::invalid_input, "empty application identifier");
  }
  auto base = known_folder_path(folder);
  if (!base) {
    return base;
  }
  return *base / widen(app_id);
}

}  // namespace

Result<std::filesystem::path> known_folder_path(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::roaming_app_data ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer is the caller's to free whatever the outcome.
  std::unique_ptr<wchar_t, CoTaskMemFreer> path(raw);
  if (FAILED(hr) || !path) {
    // The code is printed as unsigned decimal, so 0x80070002 reads 2147942402.
    return fail(ErrorCode::not_found, error_text("SHGetKnownFolderPath", static_cast<std::uint32_t>(hr)));
  }
  return std::filesystem::path(path.get());
}

Result<std::filesystem::path> app_config_dir(std::string_view app_id) {
  return joined(KnownFolder::roaming_app_data, app_id);
}

Result<std::filesystem::path> app_local_data_dir(std::string_view app_id) {
  return joined(KnownFolder::local_app_data, app_id);
}

}  // namespace zelk::win32
