// Fuzzes the reader of the update feed's release document. The input is the response body.
//
// What must hold: bytes that are no JSON give the HTTP client's decoding error; JSON that is no
// valid release gives the release-not-found error; an accepted release has a version that reads
// as a semantic version (a leading "v" allowed), an https archive address in its serialised form,
// a signature text, and keeps the whole document.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/semver.h"
#include "base/url.h"
#include "fuzz_check.h"
#include "shell/components/update.h"

using velto::fuzz::fail;
using velto::shell::UpdateError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velto::fuzz::start("release", data, size);
  auto release = velto::shell::parse_release_document(input);
  const bool json = nlohmann::json::accept(input);
  if (!release) {
    const UpdateError& e = release.error();
    if (json) {
      if (e.kind() != UpdateError::Kind::ReleaseNotFound ||
          e.text() != velto::shell::RELEASE_NOT_FOUND_TEXT) {
        fail("JSON refused with another error: " + e.text());
      }
    } else if (e.kind() != UpdateError::Kind::Http || e.causes().size() != 1 ||
               e.causes()[0].kind != velto::shell::HttpCause::Kind::JsonDecode) {
      fail("no JSON refused with another error: " + e.text());
    }
    return 0;
  }
  if (!json) fail("accepted what is no JSON");
  std::string_view version = release->version;
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  if (!velto::SemVer::parse(version)) fail("accepted the version " + release->version);
  auto url = velto::Url::parse(release->archive_url);
  if (!url || url->scheme() != "https" || url->href() != release->archive_url) {
    fail("accepted the archive address " + release->archive_url);
  }
  if (release->signature.empty()) fail("accepted an empty signature");
  if (!release->document.is_object() || release->document["version"] != release->version) {
    fail("the document is not kept");
  }
  return 0;
}
