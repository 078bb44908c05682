// The site settings file. The JSON library keeps only one of two repeated names, and a repeated
// name has to reject the file, so the parse watches every name as it goes by.
#include "site/settings.h"

#include <cmath>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/services.h"
#include "site/site.h"

namespace zelk {
namespace {

using json = nlohmann::json;

// Every permission that remembered_name() names must be listed here too: one missing would be
// written to the file but rejected as unknown at the next read, and the whole file with it.
constexpr SitePermission REMEMBERED[] = {SitePermission::notifications, SitePermission::geolocation,
                                         SitePermission::camera, SitePermission::microphone};

std::optional<SitePermission> remembered_permission(std::string_view name) {
  for (SitePermission permission : REMEMBERED) {
    // Looks the name up through remembered_name(), so reading and writing share one spelling.
    if (remembered_name(permission) == name) {
      return permission;
    }
  }
  return std::nullopt;
}

// The returned error converts to a Result of any value type, so each parsing function can return
// it directly.
std::unexpected<Error> rejected(std::string why) {
  return fail(ErrorCode::invalid_input, "site settings rejected: " + std::move(why));
}

Result<OriginAnswers> parse_answers(const json& value) {
  if (!value.is_object()) {
    return rejected("the answers of an origin are not an object");
  }
  OriginAnswers answers;
  for (const auto& [name, answer] : value.items()) {
    const auto permission = remembered_permission(name);
    if (!permission) {
      return rejected("unknown permission " + name);
    }
    // A value that is not a string compares unequal to both words and ends in the rejection below,
    // without a type check of its own.
    if (answer == "allow") {
      answers.emplace(*permission, PermissionAnswer::allow);
    } else if (answer == "block") {
      answers.emplace(*permission, PermissionAnswer::block);
    } else {
      return rejected("an answer is neither \"allow\" nor \"block\"");
    }
  }
  return answers;
}

}  // namespace

std::optional<std::string_view> remembered_name(SitePermission permission) {
  switch (permission) {
    case SitePermission::notifications:
      return "notifications";
    case SitePermission::geolocation:
      return "geolocation";
    case SitePermission::camera:
      return "camera";
    case SitePermission::microphone:
      return "microphone";
    case SitePermission::screen:
    case SitePermission::clipboard_read:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string serialize_site_settings(const SiteSettings& settings) {
  // The ordered JSON type keeps members in the order they are added; the plain one would sort them
  // by name.
  nlohmann::ordered_json permissions = nlohmann::ordered_json::object();
  for (const auto& [origin, answers] : settings.permissions) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const auto& [permission, answer] : answers) {
      // A permission without a name is left out, since the parser would reject it. An origin left
      // with no answers is written as an empty object, which the parser accepts.
      if (const auto name = remembered_name(permission)) {
        entry[std::string(*name)] = answer == PermissionAnswer::allow ? "allow" : "block";
      }
    }
    permissions[origin] = std::move(entry);
  }
  const nlohmann::ordered_json document{
      {"zoom", settings.zoom}, {"permissions", std::move(permissions)}, {"spell_checking", settings.spell_checking}};
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<SiteSettings> parse_site_settings(std::string_view text) {
  // The library skips a byte order mark and stops at a NUL byte; neither is white space.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return rejected("a byte order mark or a NUL byte");
  }
  // One set of names for each object still open, innermost last, so "camera" may stand under two
  // origins but not twice under one.
  std::vector<std::set<std::string, std::less<>>> names;
  bool repeated = false;
  const json::parser_callback_t watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        names.emplace_back();
        break;
      case json::parse_event_t::object_end:
        names.pop_back();
        break;
      case json::parse_event_t::key:
        // The insertion reports false for a name already in the innermost object; once set, the
        // flag stays set.
        repeated = repeated || !names.back().insert(parsed.get<std::string>()).second;
        break;
      default:
        break;
    }
    // Returning false would drop the value from the result, so a repetition is only noted here and
    // rejected after the parse.
    return true;
  };
  // With exceptions off, a syntax error, including text after the object, gives a discarded value,
  // which the next check catches.
  const json document = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return rejected("not a JSON object");
  }
  if (repeated) {
    return rejected("a repeated name");
  }
  const auto zoom = document.find("zoom");
  const auto permissions = document.find("permissions");
  if (zoom == document.end() || permissions == document.end()) {
    return rejected("a missing member");
  }
  SiteSettings settings;
  // The type is tested first because get<double>() throws on a string or an object. Whole numbers
  // pass as well: 1 is read as 1.0, and both bounds are allowed.
  if (!zoom->is_number() || !std::isfinite(zoom->get<double>()) || zoom->get<double>() < MIN_ZOOM ||
      zoom->get<double>() > MAX_ZOOM) {
    return rejected("the zoom level is not a number in range");
  }
  settings.zoom = zoom->get<double>();
  if (const auto spelling = document.find("spell_checking"); spelling != document.end()) {
    if (!spelling->is_boolean()) {
      return rejected("spell_checking is not a boolean");
    }
    settings.spell_checking = spelling->get<bool>();
  }
  if (!permissions->is_object()) {
    return rejected("the permissions are not an object");
  }
  for (const auto& [origin, value] : permissions->items()) {
    if (!is_origin(origin)) {
      return rejected("not an origin: " + origin);
    }
    auto answers = parse_answers(value);
    if (!answers) {
      return std::unexpected(std::move(answers.error()));
    }
    // The result is built in a local value, so a rejection at a later origin leaves no partly read
    // settings behind.
    settings.permissions.emplace(origin, std::move(*answers));
  }
  return settings;
}

SiteSettingsFile::SiteSettingsFile(std::filesystem::path path, std::shared_ptr<FileStore> files)
    : path_(std::move(path)), files_(std::move(files)) {
  // If reading or parsing fails, settings_ keeps its defaults and the error is dropped; nothing is
  // written here.
  if (auto text = files_->read_whole_file(path_)) {
    if (auto parsed = parse_site_settings(*text)) {
      settings_ = std::move(*parsed);
    }
  }
}

Result<> SiteSettingsFile::set_zoom(double zoom) {
  // Holds to the parser's range, since a level outside it would get the whole file rejected at the
  // next start. NaN needs the isfinite test because it compares false with both bounds.
  if (!std::isfinite(zoom) || zoom < MIN_ZOOM || zoom > MAX_ZOOM) {
    return fail(ErrorCode::invalid_input, "zoom level out of range");
  }
  // Set before the write, so the new level stays in use even if the write fails.
  settings_.zoom = zoom;
  return write();
}

Result<> SiteSettingsFile::set_spell_checking(bool on) {
  settings_.spell_checking = on;
  return write();
}

Result<> SiteSettingsFile::remember(const std::string& origin, const std::vector<SitePermission>& permissions,
                                    PermissionAnswer answer) {
  // The parser rejects a file with a malformed origin, so none may enter the table.
  if (!is_origin(origin)) {
    return fail(ErrorCode::invalid_input, "not an origin: " + origin);
  }
  bool changed = false;
  for (SitePermission permission : permissions) {
    if (remembered_name(permission)) {
      // The origin's entry is created only once there is an answer to store, and a new answer
      // replaces the earlier one. For screen capture alone nothing is added and no write follows.
      settings_.permissions[origin].insert_or_assign(permission, answer);
      changed = true;
    }
  }
  return changed ? write() : Result<>();
}

Result<> SiteSettingsFile::write() const {
  return replace_file_creating_folder(*files_, path_, serialize_site_settings(settings_));
}

}  // namespace zelk
