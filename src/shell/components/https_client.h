// The update component's HTTPS client: one GET request at a time, https only (redirects too),
// the proxy from the environment as every program here takes it, an optional file of trusted
// certificates, and a body bounded in size.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/components/update_error.h"

namespace velto::shell {

struct HttpsRequest {
  std::string url;
  // Bounds the connection and the whole request.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // The certificates the server is checked against; empty: the system's.
  std::string ca_file;
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value"
  // Most bytes of the body.
  uint64_t limit = 0;
};

struct HttpsResponse {
  long status = 0;
  std::vector<uint8_t> body;
};

// The library the client runs on, by its soname. The program does not link it: the first request
// loads it, so a program that never checks for an update never maps it.
inline constexpr const char* HTTPS_LIBRARY = "libcurl.so.4";

// One GET request, over `library` (tests name another). The error: an HTTP client error with its
// cause (among them a library that cannot be loaded), or an Io error when the body passes the
// limit.
Result<HttpsResponse, UpdateError> https_get(const HttpsRequest& request,
                                             const char* library = HTTPS_LIBRARY);

// A status code followed by its reason, as a status line gives it ("404 Not Found"); the code
// alone when its reason is not known here.
std::string status_text(long status);

}  // namespace velto::shell
