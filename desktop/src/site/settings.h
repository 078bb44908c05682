// The settings the user chose for the window's sites, kept in one file of the profile folder:
// the answer to each permission question per origin, the zoom level of the window, and whether
// the spelling of what is typed in text fields is checked.
//
// Promises: the file is read once, when it is opened; each change is written at once by
// replacing the whole file (a temporary file in the same folder, flushed and renamed over it),
// so that a crash leaves the previous settings or the new ones, never a part. A file that is
// missing, unreadable or malformed in any way counts as the defaults (no answers, zoom 1,
// spelling checked) and is replaced at the next change. Used on the UI thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/services.h"
#include "shell/webview.h"

namespace zelk {

enum class PermissionAnswer { allow, block };

// Origin ("scheme://host[:port]") to the answers given for it.
using OriginAnswers = std::map<SitePermission, PermissionAnswer>;
using PermissionTable = std::map<std::string, OriginAnswers, std::less<>>;

inline constexpr double MIN_ZOOM = 0.25;
inline constexpr double MAX_ZOOM = 5.0;

struct SiteSettings {
  double zoom = 1.0;
  PermissionTable permissions;
  bool spell_checking = true;
  friend bool operator==(const SiteSettings&, const SiteSettings&) = default;
};

inline constexpr std::string_view SITE_SETTINGS_FILE_NAME = "site-settings.json";

// The name a remembered permission has in the file ("notifications", "geolocation", "camera",
// "microphone"); nothing for the permissions that are never remembered (screen capture, which
// is asked each time, and clipboard reads, which are never asked).
[[nodiscard]] std::optional<std::string_view> remembered_name(SitePermission permission);

// The file as written: {"zoom": <number>, "permissions": {<origin>: {<name>: "allow"|"block"}},
// "spell_checking": <boolean>}, two-space indentation, no line break at the end.
[[nodiscard]] std::string serialize_site_settings(const SiteSettings& settings);

// Reads the file strictly. The top level is an object holding "zoom", a finite number from
// MIN_ZOOM to MAX_ZOOM, and "permissions", an object whose names are serialized origins and
// whose values are objects of remembered names to "allow" or "block"; it may hold
// "spell_checking", a boolean (true when it is missing, as in the files of earlier versions). A
// missing, repeated or misspelled member, a value of the wrong kind, or anything but white space
// after the object rejects the whole file. Members of other names at the top level are ignored.
[[nodiscard]] Result<SiteSettings> parse_site_settings(std::string_view text);

class SiteSettingsFile {
 public:
  // Reads the file at `path` from `files` (defaults when it cannot be read or is rejected).
  SiteSettingsFile(std::filesystem::path path, std::shared_ptr<FileStore> files);

  [[nodiscard]] const SiteSettings& settings() const { return settings_; }

  // Each change is written at once; a failed write keeps the change for this run.
  [[nodiscard]] Result<> set_zoom(double zoom);
  [[nodiscard]] Result<> set_spell_checking(bool on);
  [[nodiscard]] Result<> remember(const std::string& origin, const std::vector<SitePermission>& permissions,
                                  PermissionAnswer answer);

 private:
  [[nodiscard]] Result<> write() const;

  std::filesystem::path path_;
  std::shared_ptr<FileStore> files_;
  SiteSettings settings_;
};

}  // namespace zelk
