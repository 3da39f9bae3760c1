// The HTTPS client over libcurl, which is loaded the first time a request is made: the library
// and everything it pulls in (TLS, the protocols it speaks) stay out of the program until an
// update check runs.
#include "shell/components/https_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace velto::shell {
namespace {

// The library's functions that the client calls, resolved once per library.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

template <class F>
bool resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

// The library loaded from `library` (a soname), initialised; or why it cannot be had. A loaded
// library stays for the life of the process; one that failed is tried again by the next request.
Result<const CurlApi*> curl_api(const char* library) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<CurlApi>, std::less<>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = loaded.find(std::string_view(library)); it != loaded.end()) return it->second.get();
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err(std::string("the HTTPS library ") + library + " could not be loaded" +
               (why ? std::string(": ") + why : std::string()));
  }
  auto api = std::make_unique<CurlApi>();
  std::string missing;
  resolve(handle, "curl_global_init", api->global_init, missing);
  resolve(handle, "curl_easy_init", api->easy_init, missing);
  resolve(handle, "curl_easy_setopt", api->easy_setopt, missing);
  resolve(handle, "curl_easy_getinfo", api->easy_getinfo, missing);
  resolve(handle, "curl_easy_perform", api->easy_perform, missing);
  resolve(handle, "curl_easy_cleanup", api->easy_cleanup, missing);
  resolve(handle, "curl_easy_strerror", api->easy_strerror, missing);
  resolve(handle, "curl_slist_append", api->slist_append, missing);
  resolve(handle, "curl_slist_free_all", api->slist_free_all, missing);
  if (!missing.empty()) {
    ::dlclose(handle);
    return err(std::string("the HTTPS library ") + library + " has no " + missing);
  }
  if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    // Left loaded: the library may have started threads or handlers that still need its code.
    return err(std::string("the HTTPS library ") + library + " did not start");
  }
  return loaded.emplace(library, std::move(api)).first->second.get();
}

struct Sink {
  const CurlApi* api;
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
    if (sink->api->easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0) {
      sink->out->reserve(static_cast<size_t>(std::min<uint64_t>(length, sink->limit)));
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  sink->out->insert(sink->out->end(), bytes, bytes + n);
  return n;
}

}  // namespace

Result<HttpsResponse, UpdateError> https_get(const HttpsRequest& r, const char* library) {
  const std::string top = "error sending request for url (" + r.url + ")";
  Result<const CurlApi*> loaded = curl_api(library);
  if (!loaded) return UpdateError::http(top, {{HttpCause::Kind::Other, loaded.error().text()}});
  const CurlApi& api = **loaded;
  auto free_easy = [&api](CURL* c) { api.easy_cleanup(c); };
  std::unique_ptr<CURL, decltype(free_easy)> curl(api.easy_init(), free_easy);
  if (!curl) return UpdateError::http(top, {{HttpCause::Kind::Other, "the client did not start"}});
  HttpsResponse response;
  Sink sink{&api, curl.get(), &response.body, r.limit};
  char errbuf[CURL_ERROR_SIZE] = {};
  auto free_list = [&api](curl_slist* l) { api.slist_free_all(l); };
  std::unique_ptr<curl_slist, decltype(free_list)> list(nullptr, free_list);
  for (const auto& h : r.headers) list.reset(api.slist_append(list.release(), h.c_str()));
  CURL* c = curl.get();
  const auto set = api.easy_setopt;
  set(c, CURLOPT_URL, r.url.c_str());
  // The library found at run time may be older than the headers: one that cannot be held to https
  // is not used.
  if (set(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    return UpdateError::http(
        top, {{HttpCause::Kind::Other, "the HTTPS library cannot be limited to https"}});
  }
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, 10L);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeout.count()));
  set(c, CURLOPT_ACCEPT_ENCODING, "");
  set(c, CURLOPT_USERAGENT, r.user_agent.c_str());
  set(c, CURLOPT_HTTPHEADER, list.get());
  set(c, CURLOPT_WRITEFUNCTION, write_body);
  set(c, CURLOPT_WRITEDATA, &sink);
  set(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!r.ca_file.empty()) set(c, CURLOPT_CAINFO, r.ca_file.c_str());
  const CURLcode code = api.easy_perform(c);
  if (sink.over) {
    return UpdateError::io("the answer of " + r.url + " is larger than " + std::to_string(r.limit) +
                           " bytes");
  }
  if (code != CURLE_OK) {
    std::string cause = api.easy_strerror(code);
    if (errbuf[0]) cause += ": " + std::string(errbuf);
    // A redirect the client refused names where it led.
    char* redirect = nullptr;
    if (code == CURLE_UNSUPPORTED_PROTOCOL &&
        ((api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) ||
         (api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &redirect) == CURLE_OK && redirect &&
          r.url != redirect))) {
      cause = "the redirect to " + std::string(redirect) + " was refused (only https is followed)";
    }
    return UpdateError::http(top, {{HttpCause::Kind::Other, cause}});
  }
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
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
