#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "context/app_context.h"

namespace velto {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WebAssets, TheTwoKeysServeThePagesOfDist) {
  WebAssets assets = embedded_web_assets();
  ASSERT_EQ(assets.entries().size(), 2u);
  std::optional<std::string> offline = assets.get("/offline.html");
  std::optional<std::string> index = assets.get("/index.html");
  ASSERT_TRUE(offline.has_value());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*offline, read_source_file("dist/offline.html"));
  EXPECT_EQ(*index, read_source_file("dist/index.html"));
  // Stored compressed, decompressed on every lookup.
  for (const auto& e : assets.entries()) {
    EXPECT_LT(e.compressed.size(), assets.get(e.key)->size()) << e.key;
    EXPECT_EQ(e.compressed.find("<!doctype"), std::string_view::npos) << e.key;
  }
  EXPECT_EQ(assets.get("/offline.html"), offline);
}

TEST(WebAssets, OnlyTheExactKeysAreFound) {
  WebAssets assets = embedded_web_assets();
  for (const char* key : {"offline.html", "/offline", "/OFFLINE.html", "/Offline.html",
                          "/offline.HTML", "/offline.html/", "//offline.html", "/offline.html?x",
                          "/offline.html ", "index.html", "/index", "/", "", "/dist/index.html"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

// The offline page reconnects to the start address of the context that serves it: a context
// built with a test's settings serves the test's address, not the build's.
TEST(WebAssets, TheOfflinePageTargetsTheStartAddressOfItsContext) {
  struct Case {
    const char* prod_url;
    const char* written;
  };
  const Case cases[] = {
      {"https://app.example.test:8443/dashboard",
       R"(const TARGET = "https://app.example.test:8443/dashboard";)"},
      // A quote or a closing script tag in the address stays inside the script's string.
      {"https://app.example.test/\"</script><b>",
       R"(const TARGET = "https://app.example.test/\"\u003c/script>\u003cb>";)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prod_url);
    Settings settings = build_settings();
    settings.prod_url = c.prod_url;
    settings.app_host = "app.example.test";
    Result<AppContext> context = build_app_context(embedded_web_assets(), settings);
    ASSERT_TRUE(context.ok()) << context.error().text();
    std::string page = serve_web_asset(*context, "/offline.html").value_or("");
    EXPECT_NE(page.find(c.written), std::string::npos) << page;
    EXPECT_EQ(page.find("@setting:"), std::string::npos);
    EXPECT_EQ(serve_web_asset(*context, "/index.html"), read_source_file("dist/index.html"));
    EXPECT_FALSE(serve_web_asset(*context, "/offline").has_value());
  }
}

TEST(WebAssets, TheOfflinePageCarriesItsTexts) {
  std::string page = embedded_web_assets().get("/offline.html").value_or("");
  EXPECT_NE(page.find("const TARGET = \"@setting:prod_url@\";"), std::string::npos);
  EXPECT_NE(page.find("<h1>You&rsquo;re offline</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p>Velto will reconnect automatically.</p>"), std::string::npos);
  EXPECT_NE(page.find("<title>Velto</title>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("mode: \"no-cors\", cache: \"no-store\""), std::string::npos);
  EXPECT_NE(page.find("setTimeout(probe, 3000)"), std::string::npos);
  EXPECT_NE(page.find("window.location.replace(TARGET)"), std::string::npos);
}

TEST(WebAssets, ABrokenStreamFindsNothing) {
  std::string good(embedded_web_assets().entries().front().compressed);
  std::string truncated = good.substr(0, good.size() / 2);
  std::string trailing = good + "x";
  std::string garbage = "definitely not brotli";
  WebAssets assets(
      {{"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage}, {"/empty", ""}});
  for (const char* key : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace velto
