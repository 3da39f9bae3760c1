// The HTTPS client over libcurl.
#include "shell/components/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace velto::shell {
namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* curl;
  std::vector<uint8_t>* out;
  uint64_t limit;
  bool over = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->out->size() + n > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  // Room for the whole announced body at once (at most the limit): a large archive is then not
  // copied again and again as it grows.
  if (sink->out->capacity() == 0) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      sink->out->reserve(static_cast<size_t>(std::min<uint64_t>(length, sink->limit)));
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  sink->out->insert(sink->out->end(), bytes, bytes + n);
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HttpsResponse, UpdateError> https_get(const HttpsRequest& r) {
  init_curl();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  const std::string top = "error sending request for url (" + r.url + ")";
  if (!curl) return UpdateError::http(top, {{HttpCause::Kind::Other, "the client did not start"}});
  HttpsResponse response;
  Sink sink{curl.get(), &response.body, r.limit};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& h : r.headers) list.reset(curl_slist_append(list.release(), h.c_str()));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!r.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.ca_file.c_str());
  const CURLcode code = curl_easy_perform(c);
  if (sink.over) {
    return UpdateError::io("the answer of " + r.url + " is larger than " + std::to_string(r.limit) +
                           " bytes");
  }
  if (code != CURLE_OK) {
    std::string cause = curl_easy_strerror(code);
    if (errbuf[0]) cause += ": " + std::string(errbuf);
    // A redirect the client refused names where it led.
    char* redirect = nullptr;
    if (code == CURLE_UNSUPPORTED_PROTOCOL &&
        ((curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) ||
         (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &redirect) == CURLE_OK && redirect &&
          r.url != redirect))) {
      cause = "the redirect to " + std::string(redirect) + " was refused (only https is followed)";
    }
    return UpdateError::http(top, {{HttpCause::Kind::Other, cause}});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 410:
      reason = "Gone";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  return std::to_string(status) + (*reason ? std::string(" ") + reason : std::string());
}

}  // namespace velto::shell
