// The update component's updater: libcurl for HTTPS (the system's proxy settings from the
// environment, as every program here takes them), minisign signatures through libsodium, and
// the installation by renames on the bundle's own volume (no shell command line anywhere).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/url.h"
#include "context/app_context.h"
#include "shell/components/update.h"
#include "sign/minisign.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string strip_v(std::string_view v) {
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

struct Response {
  long status = 0;
  std::vector<uint8_t> body;
};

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

struct Request {
  std::string url;
  std::chrono::milliseconds timeout;
  std::string ca_file;
  std::string user_agent;
  std::vector<std::string> headers;
  uint64_t limit;
};

// One GET request. The error: an HTTP client error with its cause, or an Io error when the body
// passes the limit.
Result<Response, UpdateError> get(const Request& r) {
  init_curl();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  const std::string top = "error sending request for url (" + r.url + ")";
  if (!curl) return UpdateError::http(top, {{HttpCause::Kind::Other, "the client did not start"}});
  Response response;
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
    return UpdateError::http(top, {{HttpCause::Kind::Other, cause}});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string status_text(long status) {
  // The three-digit code first, then its reason, as a status line gives it.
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

std::atomic<uint64_t> staging_counter{0};

std::string errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

Result<Release, UpdateError> parse_release_document(std::string_view bytes) {
  nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    return UpdateError::http("error decoding response body",
                             {{HttpCause::Kind::JsonDecode, "the release document is not JSON"}});
  }
  if (!doc.is_object()) return UpdateError::release_not_found();
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  auto url = text("url");
  auto signature = text("signature");
  if (!version || !url || !signature || signature->empty()) {
    return UpdateError::release_not_found();
  }
  if (!SemVer::parse(strip_v(*version)).ok()) return UpdateError::release_not_found();
  auto parsed = Url::parse(*url);
  if (!parsed || parsed->scheme() != "https") return UpdateError::release_not_found();
  Release release;
  release.version = *version;
  release.archive_url = parsed->href();
  release.signature = *signature;
  release.document = std::move(doc);
  return release;
}

Result<void, UpdateError> verify_update_signature(std::span<const uint8_t> data,
                                                  std::string_view signature,
                                                  std::string_view public_key, bool require_version,
                                                  std::string_view version) {
  auto key = sign::parse_public_key_base64(public_key);
  if (!key) return UpdateError::signature("the update key is not usable: " + key.error().text());
  auto sig = sign::parse_signature_base64(signature);
  if (!sig) {
    return UpdateError::signature("the update's signature is damaged: " + sig.error().text());
  }
  if (Status ok = sign::verify(*key, *sig, data); !ok) {
    return UpdateError::signature("the update's signature is not valid: " + ok.error().text());
  }
  if (require_version) {
    const auto versions = sign::comment_values(sig->trusted_comment, "version");
    if (versions.size() != 1) {
      return UpdateError::signature("the update's signature names no single version");
    }
    if (strip_v(versions[0]) != strip_v(version)) {
      return UpdateError::signature("the update's signature is for version " + versions[0] +
                                    ", not " + std::string(version));
    }
  }
  return {};
}

Result<std::optional<Release>, UpdateError> Updater::check_feed() const {
  std::optional<UpdateError> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto response = get({endpoint,
                         timeout_,
                         ca_file_,
                         user_agent_,
                         {"Accept: application/json", "Cache-Control: no-cache"},
                         MAX_RELEASE_DOCUMENT_BYTES});
    if (!response) {
      last = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    auto release = parse_release_document(
        {reinterpret_cast<const char*>(response->body.data()), response->body.size()});
    if (!release) {
      last = release.error();
      continue;
    }
    auto offered = SemVer::parse(strip_v(release->version));
    if (offered.ok() && *offered > current_) return std::optional<Release>(std::move(*release));
    return std::optional<Release>();
  }
  if (last && last->kind() != UpdateError::Kind::ReleaseNotFound) return *last;
  return UpdateError::release_not_found();
}

Result<std::vector<uint8_t>, UpdateError> Updater::download(const Release& release) const {
  auto response = get({release.archive_url,
                       release.timeout,
                       ca_file_,
                       user_agent_,
                       {"Accept: application/octet-stream"},
                       MAX_ARCHIVE_DOWNLOAD_BYTES});
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return UpdateError::message("Download request failed with status: " +
                                status_text(response->status));
  }
  std::vector<uint8_t> data = std::move(response->body);
  if (auto ok = verify_update_signature(data, release.signature, settings_.pubkey,
                                        settings_.require_signed_version, release.version);
      !ok) {
    return ok.error();
  }
  return data;
}

Result<void, UpdateError> Updater::install(const Release& release, std::span<const uint8_t> data,
                                           const fs::path& bundle, const fs::path& work_dir) const {
  if (auto ok = verify_update_signature(data, release.signature, settings_.pubkey,
                                        settings_.require_signed_version, release.version);
      !ok) {
    return ok.error();
  }
  if (!unpacker_) return UpdateError::install("no archive reader was given");
  const fs::path staging = work_dir / ("velto-install-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(staging_counter.fetch_add(1)));
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return UpdateError::io("could not make a folder to install from: " + errno_text(errno));
  }
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{staging};

  const fs::path fresh = staging / "new.app";
  if (::mkdir(fresh.c_str(), 0777) != 0) {
    return UpdateError::io("could not make a folder to unpack into: " + errno_text(errno));
  }
  if (auto unpacked = unpacker_(data, fresh); !unpacked) {
    return UpdateError::install("the update could not be unpacked: " + unpacked.error());
  }
  const fs::path aside = staging / "old.app";
  if (::rename(bundle.c_str(), aside.c_str()) != 0) {
    return UpdateError::install("could not move the installed app aside: " + errno_text(errno));
  }
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    const int e = errno;
    if (::rename(aside.c_str(), bundle.c_str()) != 0) {
      // Keep the old bundle where it can still be found rather than deleting it.
      cleanup.path.clear();
      return UpdateError::install("could not move the new app into place (" + errno_text(e) +
                                  ") nor the old one back: " + errno_text(errno) + "; it is at " +
                                  aside.string());
    }
    return UpdateError::install("could not move the new app into place: " + errno_text(e));
  }
  // Mark the bundle with the current time, so the desktop notices the new version.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

UpdaterBuilder::UpdaterBuilder(UpdateSettings settings, SemVer current_version) {
  updater_.settings_ = std::move(settings);
  updater_.user_agent_ = "Velto/" + current_version.to_string();
  updater_.current_ = std::move(current_version);
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
  updater_.timeout_ = timeout;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::ca_file(std::string path) {
  updater_.ca_file_ = std::move(path);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::unpacker(ArchiveUnpacker unpacker) {
  updater_.unpacker_ = std::move(unpacker);
  return *this;
}

Result<Updater, UpdateError> UpdaterBuilder::build() const {
  if (updater_.settings_.endpoints.empty()) {
    return UpdateError::io("the update component has no feed address");
  }
  for (const auto& endpoint : updater_.settings_.endpoints) {
    auto url = Url::parse(endpoint);
    if (!url || url->scheme() != "https") {
      return UpdateError::io("the update feed address is not an https address: " + endpoint);
    }
  }
  return updater_;
}

Result<UpdaterBuilder, UpdateError> updater_builder(AppHandle app) {
  const UpdateSettings* settings = update_settings(app);
  if (!settings) return UpdateError::io("the update component is not registered");
  UpdaterBuilder builder(*settings, app.context().package.version);
  if (!app.context().settings.test_tls_cert.empty()) {
    builder.ca_file(app.context().settings.test_tls_cert);
  }
  return builder;
}

}  // namespace velto::shell
