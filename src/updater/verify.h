// Judging a new application bundle: its code signature, made by the maker's team for this
// application, and the version in its Info.plist.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velto::updater {

enum class VerifyErrorKind {
  CouldNotCheck,  // a problem of this Mac kept the bundle from being judged
  CouldNotOpen,   // the archive broke one of the archive rules
  NotARelease,    // the bundle is not a release of this application
};

struct VerifyError {
  VerifyErrorKind kind;
  std::string message;

  bool operator==(const VerifyError&) const = default;
};

// Success is the absence of a VerifyError.
using VerifyResult = Result<void, VerifyError>;

// The full text of the error, as the update lines show it.
std::string fmt_verify_error(const VerifyError& error);

inline constexpr std::chrono::seconds VERIFY_RETRY_DELAY{2};
inline constexpr int VERIFY_MAX_RUNS = 3;

// Who must have signed the bundle: the maker's team, this application's identifier, and the
// code-signing public key the program was built with (Base64 of a minisign public-key file).
struct VerifierConfig {
  std::string team_id;
  std::string bundle_id;
  std::string public_key;
};

// One judgement: the bundle's code signature (see code_signature.h), then the version in its
// Info.plist against `version` (leading "v"s ignored).
VerifyResult verify_app_bundle(const VerifierConfig& config, const std::filesystem::path& bundle,
                               std::string_view version);

// verify_app_bundle, repeated after VERIFY_RETRY_DELAY while it answers CouldNotCheck, at most
// VERIFY_MAX_RUNS runs.
VerifyResult verify_with_retries(const VerifierConfig& config, const std::filesystem::path& bundle,
                                 std::string_view version);

// verify_with_retries, and once more after VERIFY_RETRY_DELAY when the first answer is a
// rejection (the installation may still be settling).
VerifyResult verify_installed_app(const VerifierConfig& config, const std::filesystem::path& bundle,
                                  std::string_view version);

namespace detail {
// The two schedules over any single judgement, so tests can script its answers.
VerifyResult with_retries(const std::function<VerifyResult()>& judge);
VerifyResult installed_with_retries(const std::function<VerifyResult()>& judge);
}  // namespace detail

// Whether the path's metadata can be read (following symbolic links).
bool path_present(const std::filesystem::path& path);

}  // namespace velto::updater
