// URLs as the WHATWG URL Standard parses and serialises them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velto {

class Url {
 public:
  // Parses `input` against an optional base URL (the basic URL parser). The error's text is a
  // short reason ("invalid URL", "invalid host", ...).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The serialised URL.
  const std::string& href() const { return href_; }

  // Scheme without ":" (lower case).
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // True when the URL has a host (possibly the empty host).
  bool has_host() const;
  // The serialised host without the port ("example.com", "[::1]", "1.2.3.4"); empty when none.
  std::string_view hostname() const;
  // hostname, then ":" and the port when there is one.
  std::string_view host() const;
  std::optional<uint16_t> port() const;
  // The serialised path: "/a/b" or an opaque path.
  std::string_view pathname() const;
  bool has_opaque_path() const;
  // Query and fragment without their leading "?" / "#"; none when absent.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // The URL API's forms: "?q" / "#f", or empty when absent or empty.
  std::string_view search() const;
  std::string_view hash() const;

  bool is_special() const;
  // ASCII serialisation of the origin: scheme "://" host [":" port]; "null" for an opaque origin.
  // A blob URL's origin is that of the URL in its path when that URL is http or https.
  std::string origin() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlBuilder;
  // The whole URL lives in href_; the components are ranges of it:
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query]
  //   ["#" fragment]
  // Without a host, username_end_, host_start_, host_end_ and port_end_ all equal
  // scheme_end_ + 1. path_start_ skips the "/." that keeps a host-less path starting with "//"
  // from reading as an authority.
  std::string href_;
  uint32_t scheme_end_ = 0;    // index of ':'
  uint32_t username_end_ = 0;  // ':' before the password, '@', or host_start_ when no credentials
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t port_end_ = 0;  // end of ":port" (== host_end_ when no port)
  uint32_t path_start_ = 0;
  uint32_t pathname_end_ = 0;
  uint32_t search_end_ = 0;  // end of "?query" (== pathname_end_ when no query)
  std::optional<uint16_t> port_;
  uint8_t scheme_type_ = 0;  // which special scheme, 0 for none (see url.cpp)
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<uint16_t> default_port(std::string_view scheme);

// Domain to ASCII (UTS #46 with the URL Standard's flags). Fails for an invalid domain.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velto
