// The update component's updater, as far as it reads the feed: the feed's release document,
// the download of a release archive whose minisign signature (libsodium) is checked before it is
// handed over, and the builder. The HTTPS requests are https_client.cpp's; the installation is
// update_install.cpp's.
#include "base/url.h"
#include "context/app_context.h"
#include "shell/components/https_client.h"
#include "shell/components/update.h"
#include "sign/minisign.h"

namespace velto::shell {
namespace {

// Drops every leading 'v', not just one, so "vv1.2.0" becomes "1.2.0", and a text made only of
// 'v's becomes empty.
std::string strip_v(std::string_view v) {
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

}  // namespace

Result<Release, UpdateError> parse_release_document(std::string_view bytes) {
  // With exceptions turned off, bad bytes give a discarded value instead of a throw. They become
  // an Http error with a JsonDecode cause, which is kept apart from a JSON value that is no
  // release.
  nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    return UpdateError::http("error decoding response body",
                             {{HttpCause::Kind::JsonDecode, "the release document is not JSON"}});
  }
  if (!doc.is_object()) return UpdateError::release_not_found();
  // A missing key and a non-string value (a numeric version, for example) are both read as absent,
  // so either leads to release_not_found below.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  auto url = text("url");
  auto signature = text("signature");
  // Only the signature is checked for being empty here. An empty version or url fails the SemVer
  // or URL check further down.
  if (!version || !url || !signature || signature->empty()) {
    return UpdateError::release_not_found();
  }
  // Texts that are shown to the user are bounded; a longer one is no release of ours.
  if (version->size() > MAX_RELEASE_TEXT_BYTES) return UpdateError::release_not_found();
  // The optional minimum_system_version is only bounded here. Its value stays in document for the
  // update run.
  if (auto minimum = text("minimum_system_version");
      minimum && minimum->size() > MAX_RELEASE_TEXT_BYTES) {
    return UpdateError::release_not_found();
  }
  // The version must parse once its leading 'v's are stripped, but release.version keeps the
  // document's own text, 'v' included.
  if (!SemVer::parse(strip_v(*version)).ok()) return UpdateError::release_not_found();
  auto parsed = Url::parse(*url);
  // archive_url takes the parser's href rather than the feed's raw text, so download requests
  // exactly the address that passed this check.
  if (!parsed || parsed->scheme() != "https") return UpdateError::release_not_found();
  Release release;
  release.version = *version;
  release.archive_url = parsed->href();
  release.signature = *signature;
  // doc is moved only after the last text() call, because the lambda reads doc by reference.
  release.document = std::move(doc);
  return release;
}

Result<void, UpdateError> verify_update_signature(std::span<const uint8_t> data,
                                                  std::string_view signature,
                                                  std::string_view public_key, bool require_version,
                                                  std::string_view version) {
  // Key parsing, signature parsing, verification and the version rule each give their own text,
  // all under Kind::Signature.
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
    // Exactly one "version" value is accepted; zero values or a repeated one refuse the archive.
    // "v1.4.0" matches "1.4.0" because both sides are stripped.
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
  // Only the latest transport or parse error is kept. An endpoint answering with a non-2xx status
  // is skipped without being recorded.
  std::optional<UpdateError> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto response = https_get({endpoint,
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
    // The first endpoint with a valid document decides, and later ones are not asked. With current
    // 1.2.0, "v1.3.0" returns the release, while "1.2.0" returns an empty optional.
    auto offered = SemVer::parse(strip_v(release->version));
    if (offered.ok() && *offered > current_) return std::optional<Release>(std::move(*release));
    return std::optional<Release>();
  }
  // If every endpoint failed, a network or JSON-decode error is passed on. A parse failure or
  // non-2xx statuses alone give release_not_found.
  if (last && last->kind() != UpdateError::Kind::ReleaseNotFound) return *last;
  return UpdateError::release_not_found();
}

Result<std::vector<uint8_t>, UpdateError> Updater::download(const Release& release) const {
  // The release's own timeout bounds this request; the builder's timeout_ applies only to feed
  // requests.
  auto response = https_get({release.archive_url,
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
  // The bytes are handed back only after the signature is accepted, and install verifies them
  // again.
  if (auto ok = verify_update_signature(data, release.signature, settings_.pubkey,
                                        settings_.require_signed_version, release.version);
      !ok) {
    return ok.error();
  }
  return data;
}

UpdaterBuilder::UpdaterBuilder(UpdateSettings settings, SemVer current_version) {
  updater_.settings_ = std::move(settings);
  // The user agent is built before the next line moves current_version away.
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

// An unpacker is not required here; install refuses to run without one.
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
  // Returns a copy, so the builder stays usable after build.
  return updater_;
}

Result<UpdaterBuilder, UpdateError> updater_builder(AppHandle app) {
  const UpdateSettings* settings = update_settings(app);
  if (!settings) return UpdateError::io("the update component is not registered");
  UpdaterBuilder builder(*settings, app.context().package.version);
  // ca_file is set only when a test certificate is configured; otherwise ca_file_ stays empty.
  if (!app.context().settings.test_tls_cert.empty()) {
    builder.ca_file(app.context().settings.test_tls_cert);
  }
  return builder;
}

}  // namespace velto::shell
