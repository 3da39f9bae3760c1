// The subset of the WHATWG URL Pattern Standard that the permission manifest uses: a constructor
// string with protocol and hostname (an origin such as "https://app.example.com"), optionally a
// port and a literal path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace velto {

class UrlPattern {
 public:
  // Compiles a constructor string (case-sensitive, default options) of the form
  // "<scheme>://<hostname>[:<port>][<path>]": scheme one of http, https, ws, wss, ftp; hostname
  // an ASCII domain or a dotted-decimal IPv4 address; path literal. Anything outside this subset
  // (pattern syntax, user info, a query or fragment, a relative string...) is refused with an
  // error, never guessed.
  static Result<UrlPattern> compile(std::string_view constructor_string);

  bool test(const Url& url) const {
    return test(url.scheme(), url.hostname(), url.port(), url.pathname());
  }
  // The same test on the parts of a parsed URL: its scheme, serialised hostname, port (none for
  // the scheme's default port) and serialised path.
  bool test(std::string_view scheme, std::string_view hostname, std::optional<uint16_t> port,
            std::string_view pathname) const;

  const std::string& source() const { return source_; }
  const std::string& protocol() const { return protocol_; }
  const std::string& hostname() const { return hostname_; }
  // The port component: "" (only the default port matches) or a decimal port.
  const std::string& port() const { return port_; }
  // The pathname component: "*" (any path) or an exact path.
  const std::string& pathname() const { return pathname_; }

 private:
  std::string source_;
  std::string protocol_;
  std::string hostname_;
  std::string port_;
  std::string pathname_;  // "*" or an exact path
};

}  // namespace velto
