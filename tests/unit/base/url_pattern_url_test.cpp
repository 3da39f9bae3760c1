// URL patterns against URLs from the URL parser.
#include <gtest/gtest.h>

#include <string>

#include "base/url.h"
#include "base/url_pattern.h"

namespace velto {
namespace {

void expect_pattern(std::string_view source, std::initializer_list<const char*> matching,
                    std::initializer_list<const char*> other) {
  Result<UrlPattern> p = UrlPattern::compile(source);
  ASSERT_TRUE(p.ok()) << source << ": " << p.error().text();
  // Pairing each list with its expected result lets one loop body check both lists. The helper
  // returns void, so an ASSERT failure on a bad pattern or an unparsable URL ends the whole test.
  for (const auto& [urls, want] : {std::pair{matching, true}, std::pair{other, false}}) {
    for (const char* text : urls) {
      Result<Url> url = Url::parse(text);
      ASSERT_TRUE(url.ok()) << text << ": " << url.error().text();
      // test() receives the URL as the parser has already canonicalised it, so each case below
      // shows what the parser changes as well as what the pattern compares.
      EXPECT_EQ(p->test(*url), want) << source << " against " << text;
    }
  }
}

TEST(UrlPatternOnUrls, HostedOriginMatchesAnyPathQueryAndFragment) {
  // The pattern has no path, so any path, query, fragment or user info matches, but scheme, host
  // and port must agree exactly. The upper-case host and ":443" match because the parser lowers
  // the host and drops the default port. A subdomain, a suffix such as ".evil.test" and the
  // trailing-dot host ("app.example.com.") all count as other hosts.
  expect_pattern(
      "https://app.example.com",
      {"https://app.example.com", "https://app.example.com/",
       "https://app.example.com/dashboard?tab=1#top", "https://app.example.com:443/x",
       "https://APP.Example.COM/x", "https://user:pw@app.example.com/",
       "https://app.example.com/%7Euser/a%20b"},
      {"http://app.example.com/", "wss://app.example.com/", "https://app.example.com:8443/",
       "https://sub.app.example.com/", "https://app.example.com.evil.test/", "https://example.com/",
       "https://evil.test/app.example.com", "https://evil.test/?https://app.example.com",
       "https://app.example.com.:443/", "app://localhost/index.html", "about:blank"});
}

TEST(UrlPatternOnUrls, UpperCasePatternHostIsCanonicalised) {
  expect_pattern("HTTPS://APP.EXAMPLE.COM/", {"https://app.example.com/x"},
                 {"http://app.example.com/x"});
}

TEST(UrlPatternOnUrls, PortAndPathRules) {
  // A port in the pattern must be present and equal. A URL with no port carries the default 443,
  // so it does not match 8443.
  expect_pattern("https://app.example.com:8443", {"https://app.example.com:8443/a?b"},
                 {"https://app.example.com/", "https://app.example.com:443/",
                  "https://app.example.com:8444/"});
  expect_pattern("http://127.0.0.1:8080/health",
                 {"http://127.0.0.1:8080/health", "http://0x7f.1:8080/health?full=1",
                  "http://127.0.0.1:8080/a/../health"},
                 {"http://127.0.0.1:8080/health/", "http://127.0.0.1:8080/",
                  "http://127.0.0.1/health", "http://localhost:8080/health"});
}

}  // namespace
}  // namespace velto
