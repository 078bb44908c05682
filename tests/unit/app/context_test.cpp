/*
 * Compares the context compiled into the program with the configuration file, the offline page and
 * the build's values. The context tests share one context, built on first use and only read after
 * that. The JSON helpers turn its typed values back into the shape of the file, and expect_members
 * then compares the two in both directions. The asset tests hold the packed page and its stored
 * script hash against the page on disk. The last two tests need no context and feed texts straight
 * to the version and window URL functions.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.h"
#include "config/build_values.h"
#include "config/generated.h"

namespace zelk {
namespace {

// The function-local static is built by the first test that asks and then shared, so it is const:
// a test that changed it would affect those that run later.
const ApplicationContext& context() {
  static const ApplicationContext built = [] {
    auto result = build_application_context();
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return std::move(*result);
  }();
  return built;
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs the
// content has to check for that.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// desktop/zelk.conf.json as the build configures it: its placeholders hold the build's values.
nlohmann::json configured_source() {
  std::string text = read_file(ZELK_CONFIG_SOURCE_PATH);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"@ZELK_APP_ID@", build_values::app_id},
      {"@ZELK_APP_HOST@", build_values::app_host},
      {"@ZELK_APP_URL_EFFECTIVE@", build_values::app_url},
  };
  for (const auto& [token, value] : values) {
    // The search goes on behind the inserted value, not at its start, so a value that itself held
    // the token could not make the loop run for ever.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  // When the configuration file gains a new placeholder, it needs a row in the table above; until
  // then this fails, and the raw token stays in the parsed JSON.
  EXPECT_EQ(text.find("@ZELK_"), std::string::npos) << "a placeholder this test does not know";
  return nlohmann::json::parse(text);
}

// What the compiled-in form holds, as JSON of the same shape as the file.
nlohmann::json optional_json(const std::optional<double>& value) { return value ? nlohmann::json(*value) : nullptr; }
// An empty optional becomes JSON null, so it matches a member that is present and null. A member
// absent from the file is a failure in expect_members.
nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nullptr;
}

// Every member of `object` is named by `fields` and has the value the compiled form holds.
void expect_members(const nlohmann::json& object, const std::vector<std::pair<std::string, nlohmann::json>>& fields) {
  // The names are collected in the first pass so that the second can go through the file's own
  // members and find those that no field covers.
  std::set<std::string> named;
  for (const auto& [key, compiled] : fields) {
    SCOPED_TRACE(key);
    named.insert(key);
    // ASSERT returns from this helper only: the remaining fields and the second pass are skipped,
    // but the calling test goes on with its next comparison.
    ASSERT_TRUE(object.contains(key));
    // The JSON library compares integers and floating-point numbers by value, so 800 in the file
    // equals a compiled 800.0.
    EXPECT_EQ(compiled, object.at(key));
  }
  for (const auto& [key, value] : object.items()) {
    EXPECT_TRUE(named.contains(key)) << "\"" << key << "\" of the file is compiled in unchecked";
  }
}

TEST(ApplicationContext, TheCompiledConfigurationIsTheConfiguredFile) {
  const nlohmann::json source = configured_source();
  const AppConfig& c = context().config;
  EXPECT_EQ(c.file_name, "zelk.conf.json");
  // The four entries taken from the source itself are compared with themselves. They only mark the
  // nested objects as known; the members inside are compared by the separate calls further down.
  expect_members(source, {{"product_name", c.product_name},
                          {"version", c.version},
                          {"identifier", c.identifier},
                          {"package", source.at("package")},  // below
                          {"frontend_dist", c.frontend_dist},
                          {"windows", source.at("windows")},  // below
                          {"security", source.at("security")},
                          {"packaging", source.at("packaging")}});
  expect_members(source.at("package"),
                 {{"name", c.package_name}, {"description", c.description}, {"authors", c.authors}});

  const SecurityConfig& security = c.security;
  // The compiled form has no null for the headers, so an empty container stands for it and is
  // compared as null. An empty object in the file would not match.
  nlohmann::json headers = nullptr;
  if (!security.headers.empty()) {
    headers = security.headers;
  }
  // A member added to the security section has to be listed here as well, or the second pass of
  // expect_members reports it as unchecked.
  expect_members(source.at("security"), {{"csp", security.csp},
                                         {"dev_csp", optional_json(security.dev_csp)},
                                         {"freeze_prototype", security.freeze_prototype},
                                         {"add_asset_hashes", security.add_asset_hashes},
                                         {"pattern", security.pattern},
                                         {"file_access_protocol", security.file_access_protocol},
                                         {"capabilities", security.capabilities},
                                         {"headers", headers},
                                         {"with_global_object", security.with_global_object}});
  expect_members(
      source.at("packaging"),
      {{"icons", c.packaging.icons}, {"publisher", c.packaging.publisher}, {"copyright", c.packaging.copyright}});

  const nlohmann::json& windows = source.at("windows");
  // The sizes must agree before the loop, which uses one index for both the compiled entries and
  // the file's.
  ASSERT_EQ(c.windows.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE("window " + std::to_string(i));
    const WindowEntry& w = c.windows[i];
    const WindowOptions& o = w.options;
    // The file gives the URL as plain text with no kind beside it, so the kind is checked on its
    // own and only the text goes into the list below.
    EXPECT_EQ(w.url.kind, WindowUrl::Kind::external);
    expect_members(windows[i], {{"label", w.label},
                                {"create", w.create_at_startup},
                                {"url", w.url.text},
                                {"title", o.title},
                                {"width", o.width},
                                {"height", o.height},
                                {"min_width", optional_json(o.min_width)},
                                {"min_height", optional_json(o.min_height)},
                                {"max_width", optional_json(o.max_width)},
                                {"max_height", optional_json(o.max_height)},
                                {"x", optional_json(o.x)},
                                {"y", optional_json(o.y)},
                                {"center", o.center},
                                {"visible", o.visible},
                                {"resizable", o.resizable},
                                {"maximizable", o.maximizable},
                                {"minimizable", o.minimizable},
                                {"closable", o.closable},
                                {"decorations", o.decorations},
                                {"shadow", o.shadow},
                                {"focus", o.focus},
                                {"focusable", o.focusable},
                                {"fullscreen", o.fullscreen},
                                {"maximized", o.maximized},
                                {"transparent", o.transparent},
                                {"always_on_top", o.always_on_top},
                                {"always_on_bottom", o.always_on_bottom},
                                {"visible_on_all_workspaces", o.visible_on_all_workspaces},
                                {"content_protected", o.content_protected},
                                {"skip_taskbar", o.skip_taskbar},
                                {"theme", optional_json(o.theme)},
                                {"background_color", optional_json(o.background_color)},
                                {"prevent_overflow", o.prevent_overflow},
                                {"parent", optional_json(o.parent)},
                                {"window_class", optional_json(o.window_class)}});
  }
}

// What the rest of the program relies on, whatever else the file says.
TEST(ApplicationContext, IdentityPackageAndPolicyFollowTheBuild) {
  const AppConfig& c = context().config;
  EXPECT_EQ(c.identifier, build_values::app_id);
  // With ends_with, connect-src has to be the last directive and this host its only source:
  // anything appended after it, be it another source or another directive, fails here.
  EXPECT_TRUE(c.security.csp.ends_with("; connect-src https://" + std::string(build_values::app_host)));

  const PackageInfo& p = context().package;
  EXPECT_EQ(p.name, c.product_name);
  // A configured version that does not parse is expected to give a default-constructed version in
  // the package data, not a failure to build the context.
  EXPECT_EQ(p.version, parse_semantic_version(c.version).value_or(SemanticVersion{}));
  EXPECT_EQ(p.description, c.description);
  EXPECT_EQ(p.package_name, c.package_name);
  EXPECT_TRUE(context().grants.empty());
}

TEST(ApplicationContext, TheOneWindowEntry) {
  const AppConfig& c = context().config;
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowEntry* main = find_window_entry(c, "main");
  // The addresses are compared, so the lookup has to return the entry inside the configuration
  // itself and not a copy of it.
  ASSERT_EQ(main, &c.windows[0]);
  // Labels match exactly: another case, a trailing space or an empty label finds nothing, and the
  // result is then a null pointer.
  for (const char* other : {"Main", "MAIN", "main ", "", "offline"}) {
    EXPECT_EQ(find_window_entry(c, other), nullptr) << other;
  }
  // The setup step creates, shows and focuses it, at the build's application URL.
  EXPECT_FALSE(main->create_at_startup);
  EXPECT_FALSE(main->options.visible);
  EXPECT_EQ(main->url, (WindowUrl{WindowUrl::Kind::external, std::string(build_values::app_url)}));
}

// The catalogue only describes commands and URL patterns that exist. What is granted is the
// separate grants list, and that has to stay empty.
TEST(ApplicationContext, PermissionCatalogueGrantsNothing) {
  const auto& catalogue = context().permission_catalogue;
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].module, "opener");
  std::vector<std::string> opener_commands;
  // The commands of all the opener's permissions are joined in order, so the test fixes the
  // commands and their sequence but not how they are divided among the permissions.
  for (const auto& permission : catalogue[0].permissions) {
    opener_commands.insert(opener_commands.end(), permission.commands.begin(), permission.commands.end());
  }
  EXPECT_EQ(opener_commands, (std::vector<std::string>{"open_url", "open_path", "reveal_item_in_dir"}));
  EXPECT_EQ(catalogue[0].url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_EQ(catalogue[1].module, "window-state");
  EXPECT_EQ(catalogue[1].permissions.size(), 3u);
  EXPECT_TRUE(context().grants.empty());
}

TEST(ApplicationContext, DefaultWindowIconIsThe32PixelImage) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Four bytes a pixel make 4096 in all; the reads below rely on this size, hence the ASSERT.
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // The rounded corner is transparent; the middle of the square is the dark background.
  EXPECT_EQ(icon->rgba[3], 0);
  // This is the pixel in row 16, column 2: it starts at byte (16 * 32 + 2) * 4 = 2056, with red
  // there and alpha three bytes on, at 2059. In the same way, index 3 above is the alpha of the
  // very first pixel.
  const std::size_t middle_left = (16 * 32 + 2) * 4;
  EXPECT_EQ(icon->rgba[middle_left + 0], 0x0e);
  EXPECT_EQ(icon->rgba[middle_left + 3], 0xff);
}

TEST(PackagedAssets, LoadsTheOfflinePageByItsExactKey) {
  const std::string file = read_file(ZELK_OFFLINE_PAGE_PATH);
  // Without this check, a wrong path to the page would show up only as a confusing difference in
  // the comparisons below.
  ASSERT_FALSE(file.empty());
  auto page = load_asset(context(), "/offline.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, file);
  EXPECT_EQ(generated::offline_page_template(), file);
  // A key needs its leading slash, its full name and its exact case. For a key that is not found,
  // the hash lookup has no entry either.
  for (const char* key : {"offline.html", "/index.html", "/offline.htm", "/OFFLINE.HTML", "", "/"}) {
    EXPECT_FALSE(load_asset(context(), key)) << key;
    EXPECT_FALSE(asset_script_hashes(context(), key).for_key) << key;
  }
  // Each call decompresses anew into a copy of its own.
  auto again = load_asset(context(), "/offline.html");
  ASSERT_TRUE(again);
  // Both results are alive at this point, so different addresses prove that they do not share one
  // buffer.
  EXPECT_NE(page->data(), again->data());
}

TEST(PackagedAssets, StoredHashIsThatOfTheInlineScript) {
  const std::string file = read_file(ZELK_OFFLINE_PAGE_PATH);
  const std::size_t open = file.find("<script>");
  const std::size_t close = file.find("</script>");
  ASSERT_NE(open, std::string::npos);
  // The search leaves out the closing bracket so that a second script tag with attributes would be
  // found too. One script means one expected hash.
  ASSERT_EQ(file.find("<script", open + 1), std::string::npos) << "the page has one script";
  // The opening tag is 8 characters long. What is hashed is everything between the tags, line
  // breaks and indentation included, because a content security policy hash covers exactly that
  // text.
  const std::string script = file.substr(open + 8, close - open - 8);

  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  // GLib reads this as the size of the buffer and writes back the number of bytes it stored, which
  // the base64 step then uses.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  // The single quotes are part of the source expression in a policy, so the stored hash must
  // contain them. The string copies the base64 text before that is freed.
  const std::string expected = "'sha256-" + std::string(base64) + "'";
  g_free(base64);

  const auto hashes = asset_script_hashes(context(), "/offline.html");
  EXPECT_TRUE(hashes.global.empty());
  ASSERT_TRUE(hashes.for_key);
  ASSERT_EQ(hashes.for_key->size(), 1u);
  EXPECT_EQ((*hashes.for_key)[0], expected);
}

TEST(SemanticVersion, ParsesAndRejects) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> expected;
  };
  // Leading zeros are refused in the three numbers and in a numeric pre-release part, but accepted
  // in build data, as 1.0.0+0001 shows. Only the first hyphen starts the pre-release, so alpha-2
  // stays whole. The last row is one above the largest unsigned 64-bit number and has to be an
  // error, not wrap round to 0.
  const Case cases[] = {
      {"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-rc.1", SemanticVersion{1, 0, 0, "rc.1", ""}},
      {"1.0.0-alpha-2+build.7", SemanticVersion{1, 0, 0, "alpha-2", "build.7"}},
      {"1.0.0+0001", SemanticVersion{1, 0, 0, "", "0001"}},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0-a_b", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"1.0.x", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semantic_version(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      // The error message has to quote the rejected text, so that whoever reads it can see which
      // version was meant.
      EXPECT_NE(parsed.error().message.find(c.text), std::string::npos);
    }
  }
}

TEST(WindowUrl, ExternalUrlsMustParseAndAreNormalised) {
  // Normalising lowers the case of scheme and host and resolves the dot segments: in /app/../app/
  // the two dots remove the first app, which leaves /app/.
  auto normalised = resolve_window_url({WindowUrl::Kind::external, "HTTPS://App.Zelk.Example/app/../app/"});
  ASSERT_TRUE(normalised);
  EXPECT_EQ(normalised->text, "https://app.zelk.example/app/");

  // The space in the host makes the URL invalid. The message quotes the text as it was given, not
  // a partly normalised form.
  auto broken = resolve_window_url({WindowUrl::Kind::external, "https://exa mple.com/"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid URL \"https://exa mple.com/\"");

  // A URL of the app kind names a packaged page and is not parsed as an absolute URL, so a bare
  // file name succeeds and comes back unchanged.
  auto asset = resolve_window_url({WindowUrl::Kind::app, "index.html"});
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->text, "index.html");
}

}  // namespace
}  // namespace zelk
