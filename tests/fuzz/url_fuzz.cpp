// Fuzzes the URL parser and domain-to-ASCII. The first byte picks the form: 0 parses the rest
// alone, 1 against one of a few fixed bases (chosen by the byte's upper bits), 2 the part before
// the first line break against the part after it, 3 runs domain-to-ASCII on the rest.
//
// What every parsed URL must satisfy: it serialises to printable ASCII; its parts put together
// give the serialisation; parsing the serialisation again gives the same URL; a special URL has a
// host and a path that starts with "/"; a port is never the scheme's default; the empty input and
// a lone fragment against it resolve as the URL Standard says. Domain-to-ASCII gives lower-case
// ASCII that maps to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "fuzz_check.h"

namespace {

using velto::Url;

constexpr std::string_view BASES[] = {
    "http://example.org/foo/bar",
    "about:blank",
    "file:///C:/a/b",
    "sc://x/a?b#c",
    "https://user:pass@h.example:8080/p/q?x#y",
    "data:text/plain,x",
    "non-spec:/.//p",
    "http://[::1]/a/",
};

using velto::fuzz::fail;

bool is_scheme(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The serialisation rebuilt from the parts.
std::string assemble(const Url& u) {
  std::string out(u.scheme());
  out += ':';
  if (u.has_host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) {
        out += ':';
        out += u.password();
      }
      out += '@';
    }
    out += u.hostname();
    if (u.port()) out += ":" + std::to_string(*u.port());
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query()) {
    out += '?';
    out += *u.query();
  }
  if (u.fragment()) {
    out += '#';
    out += *u.fragment();
  }
  return out;
}

std::string without_fragment(const Url& u) {
  const std::string& href = u.href();
  return u.fragment() ? href.substr(0, href.size() - u.fragment()->size() - 1) : href;
}

void check(const Url& u) {
  const std::string& href = u.href();
  for (unsigned char c : href) {
    if (c < 0x20 || c > 0x7e) fail("a byte outside printable ASCII in " + href);
  }
  if (!is_scheme(u.scheme())) fail("bad scheme in " + href);
  if (assemble(u) != href) fail("the parts give " + assemble(u) + ", not " + href);
  if (u.port() && velto::default_port(u.scheme()) == u.port()) fail("default port kept: " + href);
  if (u.host() != std::string(u.hostname()) + (u.port() ? ":" + std::to_string(*u.port()) : "")) {
    fail("host is not hostname and port: " + href);
  }
  if (u.is_special()) {
    if (!u.has_host()) fail("special URL without a host: " + href);
    if (u.has_opaque_path() || !u.pathname().starts_with("/")) fail("special path: " + href);
    if (u.scheme() != "file" && u.hostname().empty()) fail("empty special host: " + href);
    if (u.scheme() != "file" &&
        u.origin() != std::string(u.scheme()) + "://" + std::string(u.host())) {
      fail("origin " + u.origin() + " of " + href);
    }
  } else {
    (void)u.origin();
  }

  auto again = Url::parse(href);
  if (!again) fail("the serialisation does not parse again: " + href);
  if (again->href() != href) fail("parsing " + href + " again gives " + again->href());
  if (assemble(*again) != href || again->has_opaque_path() != u.has_opaque_path() ||
      again->port() != u.port()) {
    fail("parsing " + href + " again gives other parts");
  }

  // The empty input keeps everything but the fragment; a lone fragment replaces it.
  auto empty = Url::parse("", &u);
  if (u.has_opaque_path()) {
    if (empty) fail("the empty input resolved against an opaque-path base " + href);
  } else if (!empty || empty->href() != without_fragment(u)) {
    fail("the empty input against " + href);
  }
  auto fragment = Url::parse("#f", &u);
  if (!fragment || fragment->href() != without_fragment(u) + "#f") {
    fail("a lone fragment against " + href);
  }
}

void check_domain(std::string_view domain) {
  auto ascii = velto::domain_to_ascii(domain);
  if (!ascii) return;
  for (unsigned char c : *ascii) {
    if (c > 0x7e || c < 0x20 || (c >= 'A' && c <= 'Z')) fail("not lower-case ASCII: " + *ascii);
  }
  auto again = velto::domain_to_ascii(*ascii);
  if (!again || *again != *ascii) fail(*ascii + " does not map to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = velto::fuzz::start("url", data, size).substr(1);
  switch (data[0] & 3) {
    case 0:
      if (auto u = Url::parse(rest)) check(*u);
      break;
    case 1: {
      auto base = Url::parse(BASES[(data[0] >> 2) % std::size(BASES)]);
      if (!base) fail("a fixed base does not parse");
      if (auto u = Url::parse(rest, &*base)) check(*u);
      break;
    }
    case 2: {
      const size_t cut = rest.find('\n');
      const std::string_view input = rest.substr(0, cut);
      const std::string_view base_text =
          cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      auto base = Url::parse(base_text);
      if (!base) break;
      check(*base);
      if (auto u = Url::parse(input, &*base)) check(*u);
      // The same through the text form of the base.
      auto by_text = Url::parse(input, base_text);
      auto by_url = Url::parse(input, &*base);
      if (by_text.ok() != by_url.ok() || (by_text && by_text->href() != by_url->href())) {
        fail("a base as text and as a URL differ");
      }
      break;
    }
    case 3:
      check_domain(rest);
      break;
  }
  return 0;
}
