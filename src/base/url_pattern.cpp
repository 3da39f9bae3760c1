#include "base/url_pattern.h"

#include <array>

#include "base/ascii.h"

namespace velto {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SCHEMES = {{
    {"http", "80"},
    {"https", "443"},
    {"ws", "80"},
    {"wss", "443"},
    {"ftp", "21"},
}};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// A dotted-decimal IPv4 address exactly as the URL serialiser writes it.
bool is_canonical_ipv4(std::string_view host) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 || !all_of(part, is_digit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// True when the URL host parser would read `host` as an IPv4 address: its last label (a trailing
// empty label aside) is all digits or "0x" followed by hex digits.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && all_of(last, is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         all_of(last.substr(2), is_hex);
}

bool is_host_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
}

// Characters a literal path may hold: they are kept as they are by the URL path parser and carry
// no meaning in the pattern syntax.
bool is_path_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '/':
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case ',':
    case ';':
    case '=':
    case '@':
    case '%':
      return true;
    default:
      return false;
  }
}

bool is_dot_segment(std::string_view segment) {
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        ascii_lower(segment[i + 2]) == 'e') {
      decoded += '.';
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == "." || decoded == "..";
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  const std::string_view input = constructor_string;
  const auto refuse = [&](std::string_view reason) -> Error {
    return err("unsupported URL pattern \"" + std::string(input) + "\": " + std::string(reason));
  };

  // Anything that would be pattern syntax, or a query, fragment or user info, is outside what is
  // supported here. ':' is checked per component below.
  for (char c : input) {
    switch (c) {
      case '*':
      case '?':
      case '+':
      case '(':
      case ')':
      case '{':
      case '}':
      case '\\':
        return refuse("pattern syntax is not supported");
      case '#':
        return refuse("a fragment is not supported");
      case '@':
        return refuse("user info is not supported");
      case '[':
      case ']':
        return refuse("IPv6 hosts are not supported");
      default:
        break;
    }
  }

  UrlPattern pattern;
  pattern.source_ = input;

  const size_t scheme_end = input.find("://");
  if (scheme_end == std::string_view::npos) return refuse("expected <scheme>://<hostname>");
  const std::string scheme = ascii_lower(input.substr(0, scheme_end));
  std::string_view default_port;
  for (const auto& [name, port] : SCHEMES) {
    if (scheme == name) default_port = port;
  }
  if (default_port.empty()) return refuse("the scheme must be http, https, ws, wss or ftp");
  pattern.protocol_ = scheme;

  std::string_view rest = input.substr(scheme_end + 3);
  const size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  const std::string_view path =
      path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }

  if (host.empty()) return refuse("the hostname is empty");
  if (!all_of(host, is_host_char)) {
    return refuse("the hostname must be ASCII letters, digits, '-', '_' and '.'");
  }
  // Hostnames are canonicalised as the URL host parser does; for ASCII domains that is lower
  // casing. Punycode labels and IPv4 forms other than the canonical one would need more.
  std::string hostname = ascii_lower(host);
  if (hostname.starts_with("xn--") || hostname.find(".xn--") != std::string::npos) {
    return refuse("internationalised hostnames are not supported");
  }
  if (ends_in_number(hostname) && !is_canonical_ipv4(hostname)) {
    return refuse("an IPv4 host must be written as four decimal numbers");
  }
  pattern.hostname_ = std::move(hostname);

  // Without a port only the scheme's default port matches, and a given default port is the same.
  // A port is refused unless written canonically: "0443" would compile to "443", which no URL
  // holds (its port is none for the default port), so the pattern could never match.
  if (has_port) {
    if (port.empty() || port.size() > 5 || !all_of(port, is_digit)) {
      return refuse("the port must be a decimal number");
    }
    if (port.size() > 1 && port[0] == '0') return refuse("the port has a leading zero");
    if (std::stoul(std::string(port)) > 65535) return refuse("the port is out of range");
    if (port != default_port) pattern.port_ = port;
  }

  // A missing, empty or "/" path matches any path; another path matches exactly.
  if (path.empty() || path == "/") {
    pattern.pathname_ = "*";
  } else {
    if (!all_of(path, is_path_char)) return refuse("the path may hold only plain characters");
    size_t start = 1;
    while (start <= path.size()) {
      const size_t slash = path.find('/', start);
      const std::string_view segment =
          path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (is_dot_segment(segment)) return refuse("the path may not hold \".\" or \"..\"");
      for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' &&
            (i + 2 >= segment.size() || !is_hex(segment[i + 1]) || !is_hex(segment[i + 2]))) {
          return refuse("a '%' in the path must start a percent-encoded byte");
        }
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    pattern.pathname_ = path;
  }
  return pattern;
}

bool UrlPattern::test(std::string_view scheme, std::string_view hostname,
                      std::optional<uint16_t> port, std::string_view pathname) const {
  if (scheme != protocol_ || hostname != hostname_) return false;
  if (port_.empty() ? port.has_value() : (!port || std::to_string(*port) != port_)) return false;
  return pathname_ == "*" || pathname == pathname_;
}

}  // namespace velto
