/*
 * Builds the application's startup state from the compiled-in configuration and assets, and
 * answers asset lookups from it. Building resolves the window addresses first and then the
 * version, and stops at the first that does not parse, with the configuration file's name in the
 * message; a returned context therefore has a parsed version. Assets stay Brotli-compressed in the
 * context: each load decompresses afresh and caches nothing, and the lookups leave the context
 * unchanged.
 */
#include "app/context.h"

#include <brotli/decode.h>

#include <memory>
#include <utility>

#include "config/generated.h"
#include "shell/icon.h"
#include "text/text.h"
#include "url/url.h"

namespace zelk {
namespace {

using text::is_ascii_digit;

bool is_identifier_char(char c) { return text::is_ascii_alphanumeric(c) || c == '-'; }

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. At 1844674407370955161 a further 5 gives exactly
    // UINT64_MAX and passes; a further 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated non-empty identifiers; numeric ones in a pre-release part have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // Without another dot the count is npos, which takes the rest of the text.
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) {
      return false;
    }
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return false;
      }
      numeric = numeric && is_ascii_digit(c);
    }
    // As a pre-release "rc.0" and "01a" pass and "rc.01" does not; as build metadata "01" is fine.
    if (pre_release && numeric && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

// The entries of a set refer to permissions of the same module by name, so renaming one means
// changing both places. The opener's default set leaves out allow-open-path; that of window-state
// holds all three.
std::vector<ModulePermissions> permission_catalogue() {
  return {
      ModulePermissions{
          .module = "opener",
          .permissions =
              {
                  {"allow-open-url", "Opens a URL with the system's default handler", {"open_url"}},
                  {"allow-open-path", "Opens a path with the system's default program", {"open_path"}},
                  {"allow-reveal-item-in-dir", "Shows an item in its folder", {"reveal_item_in_dir"}},
              },
          .sets = {{"default", {"allow-open-url", "allow-reveal-item-in-dir"}}},
          .url_scope = {"mailto:*", "tel:*", "http://*", "https://*"},
      },
      ModulePermissions{
          .module = "window-state",
          .permissions =
              {
                  {"allow-save-window-state", "Saves the state of every open window", {"save_window_state"}},
                  {"allow-restore-state", "Restores the saved state of a window", {"restore_state"}},
                  {"allow-filename", "Reports the state file's name", {"filename"}},
              },
          .sets = {{"default", {"allow-save-window-state", "allow-restore-state", "allow-filename"}}},
          .url_scope = {},
      },
  };
}

}  // namespace

// Cuts the text from the back: build metadata, then pre-release, then the three numbers.
// "1.2.3-rc.1+a-b" gives build "a-b", pre-release "rc.1" and 1, 2, 3.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto invalid = [&] { return fail(ErrorCode::invalid_input, "invalid version \"" + std::string(text) + "\""); };
  SemanticVersion version;
  std::string_view rest = text;
  // The plus sign must go first, because build metadata may contain hyphens: in "1.2.3+a-b" the
  // hyphen would otherwise start a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) {
      return invalid();
    }
    rest = rest.substr(0, plus);
  }
  // The first hyphen separates; later ones belong to the pre-release, as in "1.0.0-x-y".
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(minus + 1));
    if (!valid_identifiers(version.pre_release, true)) {
      return invalid();
    }
    rest = rest.substr(0, minus);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return invalid();
    }
    const auto value = parse_number(rest.substr(0, dot));
    if (!value) {
      return invalid();
    }
    *fields[i] = *value;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

// Only external addresses are parsed; other kinds pass through unchanged. The result carries the
// parser's href, not the configured spelling.
Result<WindowUrl> resolve_window_url(const WindowUrl& configured) {
  if (configured.kind != WindowUrl::Kind::external) {
    return configured;
  }
  auto parsed = url::parse(configured.text);
  if (!parsed) {
    return fail(ErrorCode::invalid_input, "invalid URL \"" + configured.text + "\"");
  }
  return WindowUrl{WindowUrl::Kind::external, std::string(parsed->href())};
}

Result<ApplicationContext> build_application_context() {
  ApplicationContext context;
  context.config = generated::compiled_app_config();
  // By reference, since the resolved address replaces the configured one in the context's own
  // copy.
  for (auto& entry : context.config.windows) {
    auto resolved = resolve_window_url(entry.url);
    if (!resolved) {
      return fail(ErrorCode::invalid_input, resolved.error().message + " in " + context.config.file_name);
    }
    entry.url = std::move(*resolved);
  }
  context.default_window_icon = load_default_window_icon();
  auto version = parse_semantic_version(context.config.version);
  if (!version) {
    return fail(ErrorCode::invalid_input, version.error().message + " in " + context.config.file_name);
  }
  std::string authors;
  for (const auto& author : context.config.authors) {
    // Joins with colons: "A" and "B" become "A:B", and no authors give an empty string.
    authors += (authors.empty() ? "" : ":") + author;
  }
  context.package = PackageInfo{
      .name = context.config.product_name,
      .version = std::move(*version),
      .authors = std::move(authors),
      .description = context.config.description,
      .package_name = context.config.package_name,
  };
  context.permission_catalogue = permission_catalogue();
  context.assets = generated::compiled_assets();
  context.global_script_hashes = generated::compiled_global_script_hashes();
  return context;
}

// Returns the decompressed content of the first asset with exactly this key. An unknown key and a
// failed decompression both give none, so the caller cannot tell them apart.
std::optional<std::string> load_asset(const ApplicationContext& context, std::string_view key) {
  for (const auto& asset : context.assets) {
    if (asset.key != key) {
      continue;
    }
    // Owns the decoder, so each return below frees it.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) {
      return std::nullopt;
    }
    std::string content;
    const std::uint8_t* next_in = asset.compressed.data();
    std::size_t available_in = asset.compressed.size();
    // Starts as "needs more output" so that the loop runs at least once.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t buffer[16384];
      std::uint8_t* next_out = buffer;
      std::size_t available_out = sizeof buffer;
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // The decoder lowers available_out by what it wrote; the difference is the filled part of
      // the buffer.
      content.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    // All input was offered from the start, so a request for more means truncated data. It ends
    // the loop and fails here like corrupt data, and the partial content is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
      return std::nullopt;
    }
    return content;
  }
  return std::nullopt;
}

AssetScriptHashes asset_script_hashes(const ApplicationContext& context, std::string_view key) {
  // The global hashes are returned whatever the key. for_key stays unset both for an unknown key
  // and for an asset without hashes, so it never holds an empty list.
  AssetScriptHashes hashes{context.global_script_hashes, std::nullopt};
  for (const auto& asset : context.assets) {
    if (asset.key == key) {
      if (!asset.script_hashes.empty()) {
        hashes.for_key = asset.script_hashes;
      }
      break;
    }
  }
  return hashes;
}

}  // namespace zelk
