// Fuzzes URL patterns. The input is a pattern's constructor string, then optionally a line break
// and a URL to test against it.
//
// What every compiled pattern must satisfy: its source is the input; its parts are canonical (a
// known scheme, a lower-case hostname, a port that is a decimal other than the scheme's default,
// "*" or an absolute path); the URL that the constructor string itself parses to matches it, and
// so does the URL rebuilt from its parts. A URL that matches has the pattern's scheme, hostname
// and port.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/url_pattern.h"
#include "fuzz_check.h"

namespace {

using velto::Url;
using velto::UrlPattern;
using velto::fuzz::fail;

void check(const UrlPattern& p, std::string_view source) {
  if (p.source() != source) fail("source " + p.source());
  const std::string& protocol = p.protocol();
  if (protocol != "http" && protocol != "https" && protocol != "ws" && protocol != "wss" &&
      protocol != "ftp") {
    fail("protocol " + protocol);
  }
  for (char c : p.hostname()) {
    if (c >= 'A' && c <= 'Z') fail("hostname not lower case: " + p.hostname());
  }
  if (!p.port().empty()) {
    if (p.port().size() > 5 || p.port().find_first_not_of("0123456789") != std::string::npos ||
        (p.port().size() > 1 && p.port()[0] == '0') || std::stoul(p.port()) > 65535) {
      fail("port " + p.port());
    }
    if (velto::default_port(protocol) == std::stoul(p.port())) fail("default port kept");
  }
  if (p.pathname() != "*" && !p.pathname().starts_with("/")) fail("pathname " + p.pathname());

  // A pattern that compiles can match: the URL its own text names, and the URL of its parts.
  auto named = Url::parse(source);
  if (!named) fail("the constructor string is not a URL");
  if (!p.test(*named)) fail("does not match its own URL " + named->href());
  const std::string rebuilt = protocol + "://" + p.hostname() +
                              (p.port().empty() ? "" : ":" + p.port()) +
                              (p.pathname() == "*" ? "/" : p.pathname());
  auto parts = Url::parse(rebuilt);
  if (!parts) fail("the URL of its parts does not parse: " + rebuilt);
  if (!p.test(*parts)) fail("does not match the URL of its parts " + parts->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velto::fuzz::start("url pattern", data, size);
  const size_t cut = input.find('\n');
  const std::string_view source = input.substr(0, cut);
  auto pattern = UrlPattern::compile(source);
  if (!pattern) {
    if (pattern.error().text().rfind("unsupported URL pattern \"", 0) != 0) {
      fail("unknown refusal: " + pattern.error().text());
    }
    return 0;
  }
  check(*pattern, source);
  if (cut == std::string_view::npos) return 0;
  auto url = Url::parse(input.substr(cut + 1));
  if (!url || !pattern->test(*url)) return 0;
  if (url->scheme() != pattern->protocol() || url->hostname() != pattern->hostname()) {
    fail("matched " + url->href() + " of another scheme or host");
  }
  const std::string port = url->port() ? std::to_string(*url->port()) : "";
  if (port != pattern->port()) fail("matched " + url->href() + " on another port");
  return 0;
}
