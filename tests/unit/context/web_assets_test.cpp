#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "context/app_context.h"
#include "context_fixture.h"

namespace velto {
namespace {

using testing::read_source_file;

// A page of dist/ as the build takes it: its line that takes in the pages' shared head replaced by
// that piece.
std::string page_of_dist(const std::string& name) {
  std::string page = read_source_file("dist/" + name);
  const std::string line = "<!-- @piece:_page_head.html@ -->\n";
  if (size_t at = page.find(line); at != std::string::npos) {
    page.replace(at, line.size(), read_source_file("dist/_page_head.html"));
  }
  return page;
}

TEST(WebAssets, TheKeysServeThePagesOfDist) {
  WebAssets assets = embedded_web_assets();
  ASSERT_EQ(assets.entries().size(), 3u);
  std::optional<std::string> offline = assets.get("/offline.html");
  std::optional<std::string> index = assets.get("/index.html");
  std::optional<std::string> stopped = assets.get("/stopped.html");
  ASSERT_TRUE(offline.has_value());
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(*offline, page_of_dist("offline.html"));
  EXPECT_EQ(*index, read_source_file("dist/index.html"));
  EXPECT_EQ(*stopped, page_of_dist("stopped.html"));
  EXPECT_EQ(offline->find("@piece:"), std::string::npos);
  EXPECT_EQ(stopped->find("@piece:"), std::string::npos);
  // A piece is no page of its own.
  EXPECT_FALSE(assets.get("/_page_head.html").has_value());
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

// White space folded to single spaces, so the checks below hold the page's words, not its layout.
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out.push_back(space ? ' ' : c);
  }
  return out;
}

// The declarations of the first rule for `selector` in a folded page ("" when there is none).
std::string rule_of(const std::string& page, const std::string& selector) {
  const size_t start = page.find(" " + selector + " { ");
  if (start == std::string::npos) return "";
  const size_t open = start + selector.size() + 4;
  return page.substr(open, page.find(" }", open) - open);
}

TEST(WebAssets, TheOfflinePageLooksAsDescribedInBothAppearances) {
  const std::string page = folded(embedded_web_assets().get("/offline.html").value_or(""));
  EXPECT_TRUE(
      page.starts_with("<!doctype html> <html lang=\"en\"> <head> <meta charset=\"utf-8\"> "
                       "<title>Velto</title>"))
      << page;
  // The colours, light first; the dark ones when the system prefers the dark appearance.
  EXPECT_EQ(rule_of(page, ":root"),
            "color-scheme: light dark; --bg: oklch(0.982 0.003 85); --fg: #1a1a1a; "
            "--muted: #71717a;");
  EXPECT_NE(page.find("@media (prefers-color-scheme: dark) { :root { --bg: oklch(0.145 0 0); "
                      "--fg: #fafafa; --muted: #a1a1aa; } }"),
            std::string::npos);
  const struct {
    const char* selector;
    const char* rules;
  } rules[] = {
      {"body",
       "margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg); "
       "color: var(--fg); font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", "
       "sans-serif; -webkit-user-select: none; user-select: none;"},
      {"main", "text-align: center; padding: 2rem;"},
      {".mark", "font-size: 5rem; line-height: 1; opacity: 0.12; font-weight: 700;"},
      {"h1", "font-size: 1.05rem; font-weight: 600; margin: 1.25rem 0 0.4rem;"},
      {"p", "font-size: 0.85rem; color: var(--muted); margin: 0;"},
  };
  for (const auto& r : rules) EXPECT_EQ(rule_of(page, r.selector), r.rules) << r.selector;
  // The content block: the faint letter, the heading with its typographic apostrophe, the line.
  EXPECT_NE(page.find("<main> <div class=\"mark\">v</div> <h1>You&rsquo;re offline</h1> "
                      "<p>Velto will reconnect automatically.</p> </main>"),
            std::string::npos);
  // Nothing from elsewhere: one inline script, no image, no linked style sheet or script.
  for (const char* outside : {"<img", "<link", "src=", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos);
}

TEST(WebAssets, TheOfflinePageProbesTheStartAddressEveryThreeSeconds) {
  const std::string page = folded(embedded_web_assets().get("/offline.html").value_or(""));
  EXPECT_NE(page.find("fetch(TARGET, { mode: \"no-cors\", cache: \"no-store\" }) .then(() => { "
                      "window.location.replace(TARGET); }) .catch(() => { setTimeout(probe, "
                      "3000); });"),
            std::string::npos)
      << page;
  // Started once when the script loads, after the function.
  const size_t defined = page.find("function probe()");
  ASSERT_NE(defined, std::string::npos);
  EXPECT_NE(page.find(" probe(); </script>", defined), std::string::npos);
}

// The page shown when the page at the top stops working again and again: the offline page's look,
// its own words, and its way back to the start address, by its button or by reloading it.
TEST(WebAssets, TheStoppedPageLooksLikeTheOfflinePageAndLeadsBack) {
  const std::string offline = folded(embedded_web_assets().get("/offline.html").value_or(""));
  const std::string page = folded(embedded_web_assets().get("/stopped.html").value_or(""));
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.substr(0, page.find(" p { ")), offline.substr(0, offline.find(" p { ")));
  EXPECT_NE(page.find("<main> <div class=\"mark\">v</div> <h1>This page stopped working</h1> "
                      "<p>Velto loaded it again, and it stopped each time.</p> "
                      "<button id=\"reload\" type=\"button\">Reload</button> </main>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("const TARGET = \"@setting:prod_url@\";"), std::string::npos);
  EXPECT_NE(page.find("function back() { window.location.replace(TARGET); }"), std::string::npos);
  EXPECT_NE(page.find("if (visit && visit.type === \"reload\") { back(); }"), std::string::npos);
  EXPECT_NE(page.find("addEventListener(\"click\", back)"), std::string::npos);
  for (const char* outside : {"<img", "<link", "src=", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  Settings settings = build_settings();
  settings.prod_url = "https://app.example.test:8443/dashboard";
  settings.app_host = "app.example.test";
  Result<AppContext> context = build_app_context(embedded_web_assets(), settings);
  ASSERT_TRUE(context.ok()) << context.error().text();
  EXPECT_NE(serve_web_asset(*context, "/stopped.html")
                .value_or("")
                .find(R"(const TARGET = "https://app.example.test:8443/dashboard";)"),
            std::string::npos);
}

TEST(WebAssets, ThePlaceholderStartPageIsAnEmptyDocumentTitledVelto) {
  EXPECT_EQ(folded(embedded_web_assets().get("/index.html").value_or("")),
            "<!doctype html> <html lang=\"en\"> <head> <meta charset=\"utf-8\"> "
            "<title>Velto</title> </head> <body> </body> </html> ");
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
