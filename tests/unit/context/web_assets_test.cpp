#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "context/app_context.h"

namespace velto {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// dist/offline.html as the build serves it: the start address written in for the placeholder.
std::string expected_offline_page() {
  std::string page = read_source_file("dist/offline.html");
  const std::string placeholder = "\"__VELTO_PROD_URL__\"";
  size_t at = page.find(placeholder);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) {
    std::string literal;
    for (char c : nlohmann::json(build_settings().prod_url).dump(-1, ' ', true)) {
      literal += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    page.replace(at, placeholder.size(), literal);
  }
  return page;
}

TEST(WebAssets, TheTwoKeysServeThePagesOfDist) {
  WebAssets assets = embedded_web_assets();
  ASSERT_EQ(assets.entries().size(), 2u);
  std::optional<std::string> offline = assets.get("/offline.html");
  std::optional<std::string> index = assets.get("/index.html");
  ASSERT_TRUE(offline.has_value());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*offline, expected_offline_page());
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

TEST(WebAssets, TheOfflinePageCarriesTheStartAddressAndItsTexts) {
  std::string page = embedded_web_assets().get("/offline.html").value_or("");
  EXPECT_NE(page.find("const TARGET = \"" + build_settings().prod_url + "\";"), std::string::npos);
  EXPECT_EQ(page.find("__VELTO_PROD_URL__"), std::string::npos);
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
