// Releases for the update cases: the two the e2e build packaged (VERSION and NEXT_VERSION, signed
// with the keys it made), and changed copies of NEXT_VERSION that the cases make at run time with
// the same tools a maker uses (tar, minisign, velto_bundle), signed with the build's keys or with
// its other key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velto::e2e {

// The feed's path and the archive's path on the stand-in (the test build's settings).
inline constexpr const char* FEED_PATH = "/download/mac/update";
inline constexpr const char* ARCHIVE_PATH = "/download/Velto.app.tar.gz";

// The folder of a packaged release: Velto.app, Velto.app.tar.gz and its .minisig, release.json.
std::filesystem::path packaged_release(const std::string& version);
// A secret key the e2e build made: "update", "codesign" or "other".
std::filesystem::path e2e_key(const std::string& name);

// Copies a bundle (files, folders, links and modes) to `to`, which must not exist.
void copy_bundle(const std::filesystem::path& from, const std::filesystem::path& to);

// One line per entry below `root` (path, kind, mode, size, inode, change time): equal texts mean
// that nothing in the folder was replaced, changed or added.
std::string folder_fingerprint(const std::filesystem::path& root);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

struct MadeRelease {
  std::string archive;   // the bytes of Velto.app.tar.gz
  std::string document;  // the release document naming it
};

// Makes releases in a work folder of its own.
class ReleaseMaker {
 public:
  explicit ReleaseMaker(std::filesystem::path work);

  // A copy of the packaged NEXT_VERSION bundle, <work>/<name>/Velto.app, to change.
  std::filesystem::path copy_of_next(const std::string& name);
  // Signs the bundle's manifest again, with `key` and the team and identifier of the packaged one.
  void sign_manifest(const std::filesystem::path& app, const std::string& key);
  // Packs the folder holding `app` into Velto.app.tar.gz beside it: Velto.app and `extra` items.
  std::filesystem::path pack(const std::filesystem::path& app,
                             const std::vector<std::string>& extra = {});
  // The archive signed with `key`, its trusted comment naming `signed_version`, offered in a
  // release document as `version`.
  MadeRelease release(const std::filesystem::path& archive, const std::string& key,
                      const std::string& version, const std::string& signed_version);

 private:
  std::filesystem::path work_;
};

// The document of a release `version` whose archive is `archive` with the signature file `sig`.
std::string release_document(const std::string& version, const std::filesystem::path& sig);

}  // namespace velto::e2e
