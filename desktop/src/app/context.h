// The application context (config/config.h) built once per process from the compiled-in
// configuration, and what reads its assets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "shell/error.h"

namespace zelk {

// Assembles the context from the compiled-in configuration. Fails when the application URL or
// the version does not parse.
[[nodiscard]] Result<ApplicationContext> build_application_context();

[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Resolves a configured window URL: an external URL must parse and takes its serialised form.
[[nodiscard]] Result<WindowUrl> resolve_window_url(const WindowUrl& configured);

// The decompressed content of the asset with exactly this key, a fresh copy each call.
[[nodiscard]] std::optional<std::string> load_asset(const ApplicationContext& context, std::string_view key);

struct AssetScriptHashes {
  std::span<const std::string_view> global;
  std::optional<std::span<const std::string_view>> for_key;
};
[[nodiscard]] AssetScriptHashes asset_script_hashes(const ApplicationContext& context, std::string_view key);

}  // namespace zelk
