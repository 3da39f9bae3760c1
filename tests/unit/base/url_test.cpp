// The accessors the application relies on, origins, and errors, beyond the shared test data.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"
#include "test_url.h"

namespace velto {
namespace {

// One row of expectations. port is nullopt when the URL had none or when the scheme's default was
// dropped, and host appends ":port" only when port is set.
struct HostCase {
  const char* input;
  const char* hostname;
  const char* host;
  std::optional<uint16_t> port;
  const char* href;
};

// Each row is parsed and read through every host accessor, so a row fails if any of hostname,
// host, port or the serialised href disagrees.
TEST(Url, HostsAsTheAppComparesThem) {
  const HostCase cases[] = {
      // A trailing "." stays; ASCII upper case is lowered.
      {"https://App.Example.COM./x", "app.example.com.", "app.example.com.", std::nullopt,
       "https://app.example.com./x"},
      // IDNA: non-transitional, so "ß" is kept and encoded.
      {"https://münchen.de/", "xn--mnchen-3ya.de", "xn--mnchen-3ya.de", std::nullopt,
       "https://xn--mnchen-3ya.de/"},
      {"https://faß.de/", "xn--fa-hia.de", "xn--fa-hia.de", std::nullopt, "https://xn--fa-hia.de/"},
      {"https://%61pp.example.com/", "app.example.com", "app.example.com", std::nullopt,
       "https://app.example.com/"},
      // The scheme's default port is dropped, any other one kept.
      {"https://h.example:443/", "h.example", "h.example", std::nullopt, "https://h.example/"},
      {"https://h.example:0443/", "h.example", "h.example", std::nullopt, "https://h.example/"},
      {"http://h.example:443/", "h.example", "h.example:443", 443, "http://h.example:443/"},
      {"https://h.example:8443", "h.example", "h.example:8443", 8443, "https://h.example:8443/"},
      {"http://[0:0::1]:8080/", "[::1]", "[::1]:8080", 8080, "http://[::1]:8080/"},
      {"http://0x7f.1/", "127.0.0.1", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
      // A host of a non-special scheme is kept as written.
      {"velto://auth/x", "auth", "auth", std::nullopt, "velto://auth/x"},
      {"velto://AUTH:7/x", "AUTH", "AUTH:7", 7, "velto://AUTH:7/x"},
  };
  // SCOPED_TRACE attaches the input text to every failure inside the iteration, so a failing row
  // can be told apart from the others.
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    Url url = testing::url(c.input);
    EXPECT_TRUE(url.has_host());
    EXPECT_EQ(url.hostname(), c.hostname);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.href(), c.href);
  }
}

TEST(Url, DeepLinkComponents) {
  Url url = testing::url("velto://auth/callback?code=a%20b&state=1#frag");
  EXPECT_EQ(url.scheme(), "velto");
  EXPECT_FALSE(url.is_special());
  EXPECT_EQ(url.hostname(), "auth");
  EXPECT_EQ(url.pathname(), "/callback");
  EXPECT_EQ(url.query(), "code=a%20b&state=1");
  EXPECT_EQ(url.search(), "?code=a%20b&state=1");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_EQ(url.hash(), "#frag");
  // A scheme that is not special has an opaque origin, which serialises as "null".
  EXPECT_EQ(url.origin(), "null");
}

// query() and fragment() tell an empty component (an optional holding "") apart from an absent one
// (nullopt). search() and hash() return "" in both cases, and href still writes the bare "?#".
TEST(Url, EmptyQueryAndFragmentAreKeptButNotShown) {
  Url with = testing::url("https://h/p?#");
  EXPECT_EQ(with.query(), std::optional<std::string_view>(""));
  EXPECT_EQ(with.fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(with.search(), "");
  EXPECT_EQ(with.hash(), "");
  EXPECT_EQ(with.href(), "https://h/p?#");
  Url without = testing::url("https://h/p");
  EXPECT_EQ(without.query(), std::nullopt);
  EXPECT_EQ(without.fragment(), std::nullopt);
}

// The userinfo ends at the last "@" and the username at the first ":". So "p@ss:w" is the
// password, and its "@" and ":" become %40 and %3A. An empty password is dropped from href, while
// an empty username with a password is kept.
TEST(Url, Credentials) {
  Url both = testing::url("https://us%20er:p@ss:w@h/");
  EXPECT_EQ(both.username(), "us%20er");
  EXPECT_EQ(both.password(), "p%40ss%3Aw");
  EXPECT_EQ(both.hostname(), "h");
  Url user_only = testing::url("https://user:@h/");
  EXPECT_EQ(user_only.username(), "user");
  EXPECT_EQ(user_only.password(), "");
  EXPECT_EQ(user_only.href(), "https://user@h/");
  Url password_only = testing::url("https://:secret@h/");
  EXPECT_EQ(password_only.username(), "");
  EXPECT_EQ(password_only.password(), "secret");
}

// The origin is scheme, host and any non-default port. A blob: URL takes the origin of its inner
// URL only when that URL is http or https. An inner ftp or file URL, or text that does not parse,
// gives "null", as file, data, about and custom schemes do.
TEST(Url, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.example.com/dashboard", "https://app.example.com"},
      {"https://app.example.com:443/", "https://app.example.com"},
      {"https://app.example.com:8443/", "https://app.example.com:8443"},
      {"http://app.example.com:80/", "http://app.example.com"},
      {"ws://h:81/", "ws://h:81"},
      {"ftp://h:21/f", "ftp://h"},
      {"blob:https://app.example.com:8443/0b5c-44", "https://app.example.com:8443"},
      {"blob:http://h/x", "http://h"},
      {"blob:ftp://h/x", "null"},
      {"blob:file:///x", "null"},
      {"blob:not a url", "null"},
      {"file:///tmp/x", "null"},
      {"data:text/plain,hi", "null"},
      {"about:blank", "null"},
      {"velto://auth/x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(testing::url(input).origin(), origin);
  }
}

TEST(Url, OpaqueAndHostlessPaths) {
  Url data = testing::url("data:text/plain,a b");
  EXPECT_TRUE(data.has_opaque_path());
  EXPECT_FALSE(data.has_host());
  EXPECT_EQ(data.pathname(), "text/plain,a b");
  EXPECT_EQ(data.hostname(), "");

  // A host-less path that starts with "//" is written behind "/." and read back the same.
  Url dotted = testing::url("web+demo:/.//not-a-host/");
  // Without the "/." prefix, a reparse of href would read "not-a-host" as a host. The prefix keeps
  // the round trip stable.
  EXPECT_EQ(dotted.href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(dotted.pathname(), "//not-a-host/");
  EXPECT_FALSE(dotted.has_host());
  // "../x" drops the last segment of "//not-a-host/", leaving "//x". That path still starts with
  // "//", so href still needs the "/." prefix.
  Result<Url> relative = Url::parse("../x", &dotted);
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->href(), "web+demo:/.//x");
  EXPECT_EQ(relative->pathname(), "//x");
  // "/y" replaces the whole path with one that does not start with "//", so no prefix is written.
  Result<Url> shorter = Url::parse("/y", &dotted);
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(shorter->href(), "web+demo:/y");
}

TEST(Url, RelativeToBaseText) {
  // The base text is parsed first. "../settings" against "/a/b/c" drops "c" and then "b", giving
  // "/a/settings".
  Result<Url> url = Url::parse("../settings?tab=1", "https://app.example.com/a/b/c");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://app.example.com/a/settings?tab=1");
  // A base that fails to parse is reported as such, not as a failure of the relative text.
  Result<Url> bad_base = Url::parse("x", "not a url");
  ASSERT_FALSE(bad_base.ok());
  EXPECT_EQ(bad_base.error().text(), "invalid base URL");
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
  Url url = testing::url(
      "https://h/a\xFF"
      "b\xE2\x82?q\xC3#\xED\xA0\x80");
  // Each ill-formed byte sequence becomes U+FFFD, written as %EF%BF%BD: a lone 0xFF and a
  // truncated sequence each give one replacement. In the fragment, the three bytes after "#" give
  // three replacements, as the expectation shows.
  EXPECT_EQ(url.pathname(), "/a%EF%BF%BDb%EF%BF%BD");
  EXPECT_EQ(url.search(), "?q%EF%BF%BD");
  EXPECT_EQ(url.hash(), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, ErrorsNameTheReason) {
  // Each reason with texts that get it.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"invalid URL", {"dashboard", ""}},
      {"invalid host", {"https://exa mple.com/", "https://xn--a/"}},
      {"missing host", {"https://user@/", "https://?q"}},
      {"invalid port", {"https://h:65536/", "https://h:8o/"}},
      {"invalid IPv6 address", {"http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/"}},
      {"invalid IPv4 address", {"http://1.2.3.256/", "http://1.2.3.4.5/"}},
  };
  for (const auto& [reason, inputs] : cases) {
    for (const char* input : inputs) {
      SCOPED_TRACE(input);
      Result<Url> url = Url::parse(input);
      // If a case parses when it should not, the streamed href shows what the parser made of it.
      ASSERT_FALSE(url.ok()) << url->href();
      // The error text is only the reason, with no input echoed, so exact comparison is possible.
      EXPECT_EQ(url.error().text(), reason);
    }
  }
}

TEST(Url, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  // Schemes without a default port, such as file and custom schemes, give nullopt rather than 0.
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("velto"), std::nullopt);
}

TEST(DomainToAscii, LowersAsciiAndEncodesUnicode) {
  // Text that is already ASCII is only lowered. Existing "xn--" labels pass through unchanged, and
  // non-ASCII labels are encoded. Empty text, a space and a "%" are each refused.
  EXPECT_EQ(domain_to_ascii("App.Example.com").value_or("?"), "app.example.com");
  EXPECT_EQ(domain_to_ascii("BÜCHER.example").value_or("?"), "xn--bcher-kva.example");
  EXPECT_EQ(domain_to_ascii("xn--bcher-kva.example").value_or("?"), "xn--bcher-kva.example");
  EXPECT_FALSE(domain_to_ascii("").ok());
  EXPECT_FALSE(domain_to_ascii("a b").ok());
  EXPECT_FALSE(domain_to_ascii("a%62").ok());
  EXPECT_FALSE(domain_to_ascii("\xEF\xBC\x8F.com").ok());  // full-width solidus maps to "/"
}

}  // namespace
}  // namespace velto
