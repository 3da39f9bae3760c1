// The read-only application context, built once at start-up from constants of the program:
// configuration, component settings, permission manifest, resolved command grants, web assets,
// window icon and page-API scripts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "context/app_config.h"
#include "context/permissions.h"
#include "context/settings.h"

namespace velto {

// The embedded web assets: Brotli streams looked up by exact key and decompressed per lookup.
class WebAssets {
 public:
  struct Entry {
    std::string_view key;
    std::string_view compressed;
  };
  WebAssets() = default;
  explicit WebAssets(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // The page's bytes, or none when the key is not in the table.
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

inline constexpr size_t WINDOW_ICON_SIZE = 32;
inline constexpr size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4;

struct AppContext {
  AppConfig config;
  WebAssets assets;
  // 32 x 32 pixels, 8-bit RGBA, row by row; every pixel opaque.
  std::array<uint8_t, WINDOW_ICON_BYTES> default_window_icon{};
  PackageInfo package;
  PermissionManifest permission_manifest;
  ResolvedCommandTable resolved_commands;
  std::map<uint64_t, CommandScope> command_scopes;
  // The shell's page API first, then deep link, dialog, notification, opener, updater and
  // window state.
  std::vector<std::string> page_api_scripts;
  // The build settings the context was built with; the rest of the program reads them here.
  Settings settings;
};

// Who calls: the window's label and the page (a local asset page, or a remote page's URL).
struct CommandCaller {
  std::string_view window_label;
  bool local_page = false;
  const Url* page_url = nullptr;
};

// The admitting grant, or the refusal "Command <key> not allowed by ACL".
Result<const CommandGrant*> authorize_command(const AppContext& context, std::string_view key,
                                              const CommandCaller& caller);

// The opener's scope test for open_url: the address parsed as a URL, when one of the admitting
// grant's scope "url" patterns matches its serialisation; else "Not allowed to open url <url>".
// The serialised address is what gets opened: the same text that was checked.
Result<Url> check_open_url_scope(const AppContext& context, const CommandGrant& grant,
                                 std::string_view url);

// The embedded web-asset table ("/offline.html", "/index.html", "/stopped.html").
WebAssets embedded_web_assets();
// A page of the context's web assets as the asset scheme serves it: each quoted reference to a
// build setting ("@setting:<name>@" with its quotes) replaced by the value of the context's
// settings as a script string (null for an unset one). None when the key is not in the table.
std::optional<std::string> serve_web_asset(const AppContext& context, std::string_view key);

// Builds the context from the web assets and the build settings. Fails only if one of the
// program's own constants does not parse.
Result<AppContext> build_app_context(WebAssets assets, const Settings& settings);
// build_app_context with the settings this program was built with.
Result<AppContext> make_app_context(WebAssets assets);

}  // namespace velto
