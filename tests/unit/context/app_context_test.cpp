/*
 * Checks the application context built from the embedded configuration and the build settings:
 * configuration values, component settings, package information, the generated window icon, the
 * assets and the page API scripts. Most tests read one shared context through the ContextTest
 * fixture's ctx(). The ContextBuild tests build their own with make_app_context or
 * build_app_context to check that build settings flow in and that a bad host fails the build.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "context_fixture.h"

namespace velto {
namespace {

using testing::ContextTest;
using ::testing::ElementsAre;
using testing::read_source_file;

using Context = ContextTest;

TEST_F(Context, ConfigurationValues) {
  const AppConfig& c = ctx().config;
  EXPECT_EQ(c.product_name, "Velto");
  EXPECT_EQ(c.version, "0.2.0");
  EXPECT_EQ(c.identifier, "ai.morvanto.desktop");
  EXPECT_NE(c.identifier, "ai.morvanto.velto");  // not the store build's identifier
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_THAT(c.capabilities, ElementsAre("default", "remote-app"));
  EXPECT_TRUE(c.global_page_api);

  const BundleSettings& b = c.bundle;
  EXPECT_THAT(b.icon, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns"));
  EXPECT_EQ(b.macos_minimum_system_version, "10.13");
  EXPECT_EQ(b.dmg_window_size.width, 660u);
  EXPECT_EQ(b.dmg_window_size.height, 400u);
  EXPECT_EQ(b.dmg_app_position.x, 180);
  EXPECT_EQ(b.dmg_app_position.y, 170);
  EXPECT_EQ(b.dmg_application_folder_position.x, 480);
  EXPECT_EQ(b.dmg_application_folder_position.y, 170);
  EXPECT_EQ(b.ios_minimum_system_version, "15.0");
}

TEST_F(Context, ComponentSettingsTakeTheUpdaterValuesFromTheBuildSettings) {
  const auto& components = ctx().config.components;
  // There are exactly two component entries. The updater entry is expected to be generated from
  // the test settings' endpoint and pubkey, with requireSignedVersion set to true.
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components.at("deep-link"),
            nlohmann::json::parse(R"({"desktop": {"schemes": ["velto"]}})"));
  const Settings s = testing::test_settings();
  nlohmann::json updater = {{"endpoints", nlohmann::json::array({s.update_endpoint})},
                            {"pubkey", s.update_pubkey},
                            {"requireSignedVersion", true}};
  EXPECT_EQ(components.at("updater"), updater);
  EXPECT_EQ(ctx().settings.update_endpoint, s.update_endpoint);
  EXPECT_EQ(ctx().settings.prod_url, s.prod_url);
}

TEST_F(Context, PackageInformation) {
  const PackageInfo& p = ctx().package;
  EXPECT_EQ(p.name, "Velto");
  EXPECT_EQ(p.version, SemVer::parse("0.2.0").value());
  // The parsed version must print back as the configuration's version string, so the two cannot
  // drift apart.
  EXPECT_EQ(p.version.to_string(), ctx().config.version);
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Velto macOS desktop shell \u2014 wraps the live web app");
  // size() counts bytes: 50 characters, with the dash taking three bytes in UTF-8, gives 52.
  EXPECT_EQ(p.description.size(), 52u);
  EXPECT_EQ(p.package_name, "velto-desktop");
}

TEST_F(Context, WindowIconIsAnOpaqueLetterMark) {
  const auto& icon = ctx().default_window_icon;
  // 32 by 32 pixels at four bytes each (RGBA) gives 4096 bytes. The loop steps one pixel at a time
  // and requires every alpha byte to be 0xff.
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < icon.size(); i += 4) {
    ASSERT_EQ(icon[i + 3], 0xff) << "pixel " << i / 4;
    // Packs red, green and blue into one 24-bit value, so the set counts distinct opaque colours.
    colours.insert(icon[i] << 16 | icon[i + 1] << 8 | icon[i + 2]);
  }
  // A mark on a ground, with smoothed edges: more than two colours, far from a blank square.
  EXPECT_GT(colours.size(), 2u);
  auto luminance = [&](size_t x, size_t y) { return icon[(y * 32 + x) * 4]; };
  EXPECT_LT(luminance(0, 0), 0x40);    // the ground in a corner
  EXPECT_GT(luminance(16, 22), 0xc0);  // the bottom of the "v"
}

TEST_F(Context, AssetsAreTakenOverUnchanged) {
  WebAssets assets = embedded_web_assets();
  ASSERT_EQ(ctx().assets.entries().size(), assets.entries().size());
  for (size_t i = 0; i < assets.entries().size(); ++i) {
    EXPECT_EQ(ctx().assets.entries()[i].key, assets.entries()[i].key);
    // Comparing data() pointers requires the context to hold the same compressed buffers, not
    // equal copies.
    EXPECT_EQ(ctx().assets.entries()[i].compressed.data(), assets.entries()[i].compressed.data());
  }
}

TEST(ContextBuild, MakeUsesTheBuildSettings) {
  Result<AppContext> ctx = make_app_context(embedded_web_assets());
  ASSERT_TRUE(ctx.ok()) << ctx.error().text();
  EXPECT_EQ(ctx->settings.prod_url, build_settings().prod_url);
  EXPECT_EQ(ctx->settings.app_host, build_settings().app_host);
  EXPECT_EQ(ctx->config.components.at("updater").at("pubkey"), build_settings().update_pubkey);
  // The last grant for update_state must be the remote one, tied to the https origin of the
  // configured application host.
  const CommandGrant& remote = ctx->resolved_commands.at("update_state").back();
  EXPECT_EQ(remote.remote_origin, "https://" + build_settings().app_host);
}

TEST(ContextBuild, AnApplicationHostThatIsNoOriginFailsTheBuild) {
  for (const char* host : {"", "bad host", "app.example/path", "user@app.example", "*.example"}) {
    Settings s = testing::test_settings();
    s.app_host = host;
    Result<AppContext> ctx = build_app_context(WebAssets(), s);
    ASSERT_FALSE(ctx.ok()) << host;
    EXPECT_NE(ctx.error().text().find("https://" + std::string(host)), std::string::npos)
        << ctx.error().text();
  }
}

// The shell's page API first (it creates the global object), then one script per component.
TEST_F(Context, SevenPageApiScriptsInTheirOrder) {
  const char* files[] = {"core",   "deep_link", "dialog",      "notification",
                         "opener", "updater",   "window_state"};
  ASSERT_EQ(ctx().page_api_scripts.size(), 7u);
  // Each script must equal its source file byte for byte, in the order of the list above, with
  // core first.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(ctx().page_api_scripts[i],
              read_source_file(std::string("src/shell/page_api/") + files[i] + ".js"))
        << files[i];
  }
}

}  // namespace
}  // namespace velto
