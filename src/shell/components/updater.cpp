// The update component's updater: libcurl for HTTPS (the system's proxy settings from the
// environment, as every program here takes them), minisign signatures through libsodium, and
// the installation by renames on the bundle's own volume (no shell command line anywhere).
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/log.h"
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

InstallSeams seams;

// A failed file operation of the installation: a Storage error when the disk refused it.
UpdateError file_error(const std::string& what, int e) {
  const std::string text = what + ": " + errno_text(e);
  return is_storage_errno(e) ? UpdateError::storage(text) : UpdateError::io(text);
}

int exchange_folders(const char* from, const char* to) {
  if (seams.exchange) return seams.exchange(from, to);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// How a pass over the tree treats each file: start its write-back (the disk then writes all
// files at once), or flush it and wait.
enum class FlushPass { Start, Wait };

int start_write_back(int fd) {
  // Only a hint: a file system without it is simply flushed by the second pass.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return 0;
}

// Goes over the folder open at `fd` and everything below it: every regular file and every
// folder, opened without following links (the tree is ours, just unpacked). The Wait pass
// flushes each to the disk. 0 or an errno value; `failed` names what could not be flushed.
int flush_tree(int fd, const std::string& path, FlushPass pass, std::string& failed) {
  const int dup_fd = ::dup(fd);
  if (dup_fd < 0) {
    failed = path;
    return errno;
  }
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    const int e = errno;
    ::close(dup_fd);
    failed = path;
    return e;
  }
  // The copy shares its position with `fd`, which an earlier pass may have left at the end.
  ::rewinddir(dir);
  int result = 0;
  while (result == 0) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        result = errno;
        failed = path;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      failed = path + "/" + std::string(name);
      break;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    const int child = ::openat(fd, entry->d_name, flags);
    if (child < 0) {
      result = errno;
      failed = path + "/" + std::string(name);
      break;
    }
    const std::string child_path = path + "/" + std::string(name);
    if (S_ISDIR(st.st_mode)) {
      result = flush_tree(child, child_path, pass, failed);
    } else {
      result = pass == FlushPass::Wait ? fsync_fd(child) : start_write_back(child);
    }
    if (result != 0 && failed.empty()) failed = child_path;
    ::close(child);
  }
  ::closedir(dir);
  if (result == 0 && pass == FlushPass::Wait) {
    result = fsync_fd(fd);
    if (result != 0) failed = path;
  }
  return result;
}

// Flushes the folder at `path` (its entries, not what they hold). 0 or an errno value.
int flush_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = fsync_fd(fd);
  ::close(fd);
  return e;
}

}  // namespace

bool is_storage_errno(int e) {
  return e == ENOSPC || e == EDQUOT || e == EIO || e == EROFS || e == EFBIG;
}

void set_install_seams(InstallSeams s) {
  seams = s;
}

void report_install_step(std::string_view name) {
  if (seams.step) seams.step(name);
}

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
  // Texts that are shown to the user are bounded; a longer one is no release of ours.
  if (version->size() > MAX_RELEASE_TEXT_BYTES) return UpdateError::release_not_found();
  if (auto minimum = text("minimum_system_version");
      minimum && minimum->size() > MAX_RELEASE_TEXT_BYTES) {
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
    return file_error("could not make a folder to install from", errno);
  }
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (path.empty()) return;
      std::error_code ec;
      fs::remove_all(path, ec);
      report_install_step(install_step::CLEANED);
    }
  } cleanup{staging};
  report_install_step(install_step::STAGING_MADE);

  const fs::path fresh = staging / "new.app";
  if (::mkdir(fresh.c_str(), 0777) != 0) {
    return file_error("could not make a folder to unpack into", errno);
  }
  if (auto unpacked = unpacker_(data, fresh); !unpacked) {
    const std::string text = "the update could not be unpacked: " + unpacked.error().text;
    return unpacked.error().storage ? UpdateError::storage(text) : UpdateError::install(text);
  }
  report_install_step(install_step::UNPACKED);

  // Every file and folder of the new bundle, and the folder holding it, reach the disk before
  // the switch: a power cut after it finds the whole new bundle, never truncated files.
  {
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return file_error("could not open the new app to flush it", errno);
    std::string failed;
    int e = flush_tree(fd, fresh.string(), FlushPass::Start, failed);
    if (e == 0) e = flush_tree(fd, fresh.string(), FlushPass::Wait, failed);
    ::close(fd);
    if (e != 0) return file_error("could not flush " + failed + " to the disk", e);
  }
  if (int e = flush_folder(staging); e != 0) {
    return file_error("could not flush " + staging.string() + " to the disk", e);
  }
  report_install_step(install_step::FLUSHED);

  // The switch: one exchange, so the bundle's path holds the old bundle or the new one at every
  // moment; the old one ends up in the staging folder.
  const int exchanged = exchange_folders(fresh.c_str(), bundle.c_str());
  if (exchanged == 0) {
    report_install_step(install_step::EXCHANGED);
  } else if (exchanged == EINVAL || exchanged == ENOSYS || exchanged == ENOTSUP) {
    print_stderr("updater: the file system cannot exchange the app in one step (" +
                 errno_text(exchanged) + "); moving the installed app aside first");
    const fs::path aside = staging / "old.app";
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
      const int e = errno;
      const std::string text = "could not move the installed app aside: " + errno_text(e);
      return is_storage_errno(e) ? UpdateError::storage(text) : UpdateError::install(text);
    }
    report_install_step(install_step::MOVED_ASIDE);
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
      const int e = errno;
      if (::rename(aside.c_str(), bundle.c_str()) != 0) {
        // Keep the old bundle where it can still be found rather than deleting it.
        cleanup.path.clear();
        return UpdateError::install("could not move the new app into place (" + errno_text(e) +
                                    ") nor the old one back: " + errno_text(errno) + "; it is at " +
                                    aside.string());
      }
      const std::string text = "could not move the new app into place: " + errno_text(e);
      return is_storage_errno(e) ? UpdateError::storage(text) : UpdateError::install(text);
    }
    report_install_step(install_step::MOVED_IN);
  } else {
    // Nothing changed. ENOENT: the installed app is not there to be exchanged.
    const std::string text = (exchanged == ENOENT ? "could not move the installed app aside: "
                                                  : "could not move the new app into place: ") +
                             errno_text(exchanged);
    return is_storage_errno(exchanged) ? UpdateError::storage(text) : UpdateError::install(text);
  }

  // The switch itself reaches the disk. The new bundle is in place either way; a failure here is
  // only worth a line.
  if (int e = flush_folder(bundle.parent_path()); e != 0) {
    print_stderr("updater: could not flush " + bundle.parent_path().string() +
                 " to the disk: " + errno_text(e));
  }
  report_install_step(install_step::PARENT_FLUSHED);
  // Mark the bundle with the current time, so the desktop notices the new version.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  report_install_step(install_step::MARKED);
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
