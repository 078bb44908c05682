// The application's configuration as the shell and the core read it: the window entries, the
// security and packaging sections, and the application context that bundles them with the
// packaged front-end assets, the default window icon, the package information and the
// permission tables. Plain records, read-only once built (app/context.h builds them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

// Sizes and positions in logical pixels.
struct WindowOptions {
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  std::optional<std::string> theme, background_color, window_class;
  bool prevent_overflow = false;
  std::optional<std::string> parent;
};

struct WindowUrl {
  enum class Kind {
    external,  // an absolute URL; after the context is built, in its serialised form
    app,       // a path into the packaged front-end assets
  };
  Kind kind = Kind::app;
  std::string text;
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

struct WindowEntry {
  std::string label;
  bool create_at_startup = false;
  WindowUrl url;
  WindowOptions options;
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool add_asset_hashes = true;
  std::string pattern;  // "direct"
  bool file_access_protocol = false;
  std::vector<std::string> capabilities;
  std::vector<std::pair<std::string, std::string>> headers;
  bool with_global_object = false;
};

struct PackagingConfig {
  std::vector<std::string> icons;
  std::string publisher;
  std::string copyright;
};

struct AppConfig {
  std::string file_name;  // of the configuration, for messages
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::string frontend_dist;
  std::vector<WindowEntry> windows;
  SecurityConfig security;
  PackagingConfig packaging;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA, 4 bytes a pixel, rows from the top.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> commands;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct ModulePermissions {
  std::string module;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  std::vector<std::string> url_scope;  // URL patterns a grant could allow
};

struct PermissionGrant {
  std::string capability;
  std::string permission;
};

// A packaged front-end file: Brotli-compressed content and the script hashes of an HTML file.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::span<const std::string_view> script_hashes;
};

struct ApplicationContext {
  AppConfig config;
  std::span<const AssetEntry> assets;
  std::span<const std::string_view> global_script_hashes;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  std::vector<ModulePermissions> permission_catalogue;
  std::vector<PermissionGrant> grants;
};

// The first window entry with exactly this label, or null.
[[nodiscard]] const WindowEntry* find_window_entry(const AppConfig& config, std::string_view label);

}  // namespace zelk
