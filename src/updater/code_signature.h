// The code signature of an application bundle: a manifest of every file, folder and link in the
// bundle (path, SHA-256 and permission bits of files, link targets), signed in the minisign
// format with the maker's code-signing key, the team and bundle identifiers in the signature's
// trusted comment. The check compares the bundle with its manifest and the signature with the
// key the program was built with.
//
// Manifest text: the line "velto-code-manifest 1", then one line per entry, sorted by path
// (bytes), each field separated by one space:
//   d <path>                       a folder
//   f <mode> <sha256> <path>       a regular file; mode: three octal digits of permission bits
//   l <target> <path>              a symbolic link
// Paths are relative to the bundle with "/" between components; in paths and targets every
// byte outside "!".."~" and every "%" is written as "%" and two upper-case hex digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "updater/verify.h"

namespace velto::updater {

inline constexpr std::string_view MANIFEST_PATH = "Contents/_CodeSignature/manifest";
inline constexpr std::string_view MANIFEST_SIGNATURE_PATH =
    "Contents/_CodeSignature/manifest.minisig";
// Most bytes a manifest or its signature may hold.
inline constexpr uint64_t MAX_MANIFEST_BYTES = 16u << 20;
inline constexpr uint64_t MAX_MANIFEST_SIGNATURE_BYTES = 64u << 10;

struct ManifestEntry {
  enum class Type { Folder, File, Link };
  Type type = Type::File;
  std::string path;
  uint32_t mode = 0;   // files
  std::string sha256;  // files: 64 lower-case hex digits
  std::string target;  // links

  bool operator==(const ManifestEntry&) const = default;
};

using Manifest = std::vector<ManifestEntry>;  // sorted by path, no path twice

Result<Manifest> parse_manifest(std::string_view text);
std::string write_manifest(const Manifest& manifest);

// The manifest of the bundle as it lies on disk (what the maker signs). Files are hashed when
// `hash` is true. The manifest and its signature themselves are left out.
Result<Manifest> scan_bundle(const std::filesystem::path& bundle, bool hash = true);

// The trusted comment of a bundle's signature: "team:<team> identifier:<bundle id>".
std::string code_signature_comment(std::string_view team_id, std::string_view bundle_id);

// Who must have signed a bundle, and the key they sign with (Base64 of a minisign public-key
// file).
struct CodeSigningIdentity {
  std::string team_id;
  std::string bundle_id;
  std::string public_key;
};

// The bundle's code signature holds for the identity: success, NotARelease with what failed, or
// CouldNotCheck when this machine kept the bundle from being judged (a read error other than a
// missing file, or a build whose key is unusable).
VerifyResult check_code_signature(const CodeSigningIdentity& identity,
                                  const std::filesystem::path& bundle);

// A manifest path or link target as a diagnostic line may show it (escaped as in the manifest).
std::string escape_manifest_text(std::string_view text);

}  // namespace velto::updater
