// The subset of the WHATWG URL Pattern Standard that the permission manifest uses: a constructor
// string with protocol and hostname (an origin such as "https://app.example.com").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace velto {

class UrlPattern {
 public:
  // Compiles a constructor string (case-sensitive, default options). Anything outside the
  // supported subset is refused with an error, never guessed.
  static Result<UrlPattern> compile(std::string_view constructor_string);

  bool test(const Url& url) const;

  const std::string& source() const { return source_; }
  const std::string& protocol() const { return protocol_; }
  const std::string& hostname() const { return hostname_; }
  // The port component: "" (only the default port matches) or a decimal port.
  const std::string& port() const { return port_; }

 private:
  std::string source_;
  std::string protocol_;
  std::string hostname_;
  std::string port_;
  std::string pathname_;  // "*" or an exact path
};

}  // namespace velto
