/*
 * Tests UrlPattern, which compiles an absolute "<scheme>://<host>[:port][/path]" string into
 * protocol, hostname, port and pathname parts and tests a parsed URL's scheme, host, optional port
 * and path against them. Compiling canonicalises case, drops a scheme's default port and turns an
 * empty or "/" path into "*". It refuses pattern syntax, user info, query, fragment, non-ASCII or
 * special hosts, and paths that a URL parser would rewrite. Matching compares every part exactly,
 * so these tests pin down both the accepted subset and exact-match behaviour.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url_pattern.h"

namespace velto {
namespace {

// On a compile failure it records a non-fatal failure and returns a default UrlPattern, so the
// test continues.
UrlPattern must_compile(std::string_view text) {
  Result<UrlPattern> p = UrlPattern::compile(text);
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error().text());
  return p.ok() ? *p : UrlPattern();
}

// The expected compiled parts, compared as strings. An empty port means no port is held, and "*"
// as pathname means any path.
struct CompileCase {
  const char* source;
  const char* protocol;
  const char* hostname;
  const char* port;
  const char* pathname;
};

TEST(UrlPattern, CompilesTheSupportedForms) {
  // ":443" on https and ":80" on http compile to an empty port because each is that scheme's
  // default. A non-default port such as 443 on http or 0 on wss is kept, and a "/" path becomes
  // "*" while "//" stays literal.
  const CompileCase cases[] = {
      {"https://app.example.com", "https", "app.example.com", "", "*"},
      {"https://app.example.com/", "https", "app.example.com", "", "*"},
      // protocol and hostname are canonicalised (lower case), as the URL parser would
      {"HTTPS://App.Example.COM", "https", "app.example.com", "", "*"},
      {"https://app.example.com:8443", "https", "app.example.com", "8443", "*"},
      {"https://app.example.com:443", "https", "app.example.com", "", "*"},  // default port
      {"http://app.example.com:443", "http", "app.example.com", "443", "*"},
      {"http://localhost:80/", "http", "localhost", "", "*"},
      {"wss://rt.example.com:0", "wss", "rt.example.com", "0", "*"},
      {"ftp://files.example.com", "ftp", "files.example.com", "", "*"},
      {"http://127.0.0.1:8080/health", "http", "127.0.0.1", "8080", "/health"},
      {"https://app.example.com/a/b%20c/", "https", "app.example.com", "", "/a/b%20c/"},
      {"https://my_host-1.example.com.", "https", "my_host-1.example.com.", "", "*"},
      {"https://app.example.com//", "https", "app.example.com", "", "//"},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.source);
    const UrlPattern p = must_compile(c.source);
    // source() keeps the text as written, before canonicalisation.
    EXPECT_EQ(p.source(), c.source);
    EXPECT_EQ(p.protocol(), c.protocol);
    EXPECT_EQ(p.hostname(), c.hostname);
    EXPECT_EQ(p.port(), c.port);
    EXPECT_EQ(p.pathname(), c.pathname);
  }
}

// Every form outside the supported subset must fail, including pattern metacharacters, IPv4
// shorthand such as "127.1", and percent-encoding in host or path.
TEST(UrlPattern, RefusesEverythingOutsideTheSubset) {
  for (const char* source :
       {// not an absolute "<scheme>://<host>" string
        "", "app.example.com", "//app.example.com", "/path", "https:app.example.com",
        "https:/app.example.com", " https://app.example.com", "https://app.example.com ",
        // empty or unsupported hosts
        "https://", "https:///x", "https://:8443", "https://app example.com",
        "https://b\xC3\xBC"
        "cher.example",
        "https://XN--bcher-kva.example", "https://a.xn--bcher-kva.example",
        "https://%61pp.example.com", "https://[::1]", "https://0x7f.0.0.1", "https://127.1",
        "https://1.2.3.4.", "https://256.1.1.1", "https://01.2.3.4", "https://example.123",
        // schemes
        "file:///etc/passwd", "data:text/plain,x", "foo://host", "javascript://x", "https+x://host",
        // pattern syntax in any component
        "https://*.example.com", "https://app.example.com/*", "https://app.example.com:*",
        "https://:host", "https://app.example.com/:id", "https://app.example.com/(a|b)",
        "https://{app}.example.com", "https://app.example.com/a+", "https://app\\.example.com",
        "*://app.example.com",
        // user info, query, fragment
        "https://user@app.example.com", "https://user:pw@app.example.com",
        "https://app.example.com?x", "https://app.example.com/?x", "https://app.example.com#x",
        // ports
        "https://app.example.com:", "https://app.example.com:65536",
        "https://app.example.com:99999999999999999999", "https://app.example.com:0443",
        "https://app.example.com:84a3", "https://app.example.com:1:2", "https://app.example.com:-1",
        // paths the URL parser would rewrite, or not plain
        "https://app.example.com/a/../b", "https://app.example.com/%2e%2E/b",
        "https://app.example.com/.", "https://app.example.com/a b", "https://app.example.com/a%zz",
        "https://app.example.com/a%2", "https://app.example.com/\xC3\xA9"}) {
    Result<UrlPattern> p = UrlPattern::compile(source);
    EXPECT_FALSE(p.ok()) << testing::PrintToString(std::string(source));
    if (!p.ok()) {
      // The error message must quote the refused source text.
      EXPECT_NE(p.error().text().find(source), std::string::npos) << p.error().text();
    }
  }
}

// One URL to test. A nullopt port stands for a URL holding no explicit port.
struct MatchCase {
  const char* scheme;
  const char* hostname;
  std::optional<uint16_t> port;
  const char* pathname;
  bool matches;
};

// Each case's port prints as "-" when absent, so a failure message shows the whole URL tried.
void expect_matches(const UrlPattern& p, std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(p.test(c.scheme, c.hostname, c.port, c.pathname), c.matches)
        << p.source() << " against " << c.scheme << "://" << c.hostname << ":"
        << (c.port ? std::to_string(*c.port) : "-") << c.pathname;
  }
}

// With no port in the pattern, only an absent URL port matches. An explicit 443 fails because a
// parsed https URL would hold none for its default port. The hostname compares exactly, so
// subdomains, suffixes and differing case are refused.
TEST(UrlPattern, OriginMatchesOnlyThatOriginAtTheDefaultPort) {
  expect_matches(must_compile("https://app.example.com"),
                 {
                     {"https", "app.example.com", std::nullopt, "/", true},
                     {"https", "app.example.com", std::nullopt, "/dashboard/home", true},
                     {"http", "app.example.com", std::nullopt, "/", false},
                     {"wss", "app.example.com", std::nullopt, "/", false},
                     {"https", "app.example.com", 8443, "/", false},
                     {"https", "app.example.com", 443, "/", false},  // a URL holds none instead
                     {"https", "sub.app.example.com", std::nullopt, "/", false},
                     {"https", "app.example.com.evil.test", std::nullopt, "/", false},
                     {"https", "example.com", std::nullopt, "/", false},
                     {"https", "App.example.com", std::nullopt, "/", false},  // case-sensitive
                     {"https", "", std::nullopt, "/", false},
                 });
  // An upper-case pattern hostname is canonicalised, so it matches the parsed (lower-case) host.
  expect_matches(must_compile("HTTPS://APP.EXAMPLE.COM/"),
                 {
                     {"https", "app.example.com", std::nullopt, "/x", true},
                     {"https", "APP.EXAMPLE.COM", std::nullopt, "/x", false},
                 });
}

// A given port must equal the URL's port, so 844 does not match 8443 and no port does not either.
// A given path matches exactly, with no trailing slash, prefix or case folding.
TEST(UrlPattern, GivenPortAndPathMatchExactly) {
  expect_matches(must_compile("https://app.example.com:8443"),
                 {
                     {"https", "app.example.com", 8443, "/any", true},
                     {"https", "app.example.com", std::nullopt, "/any", false},
                     {"https", "app.example.com", 8444, "/any", false},
                     {"https", "app.example.com", 844, "/any", false},
                 });
  expect_matches(must_compile("http://127.0.0.1:8080/health"),
                 {
                     {"http", "127.0.0.1", 8080, "/health", true},
                     {"http", "127.0.0.1", 8080, "/health/", false},
                     {"http", "127.0.0.1", 8080, "/Health", false},
                     {"http", "127.0.0.1", 8080, "/", false},
                     {"http", "127.0.0.1", 8080, "/healthz", false},
                 });
}

}  // namespace
}  // namespace velto
