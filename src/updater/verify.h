// Judging a new application bundle: its code signature against the designated requirement of
// the maker's team and this application, and the version in its Info.plist.
#pragma once

#include <chrono>
#include <filesystem>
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
inline constexpr const char* CODESIGN_PATH = "/usr/bin/codesign";
inline constexpr const char* PLISTBUDDY_PATH = "/usr/libexec/PlistBuddy";

// Who must have signed the bundle. The tools always run from their fixed system paths; only
// test code can point them elsewhere (through VerifierConfigForTests, defined by the tests).
class VerifierConfig {
 public:
  VerifierConfig(std::string team_id, std::string bundle_id)
      : team_id_(std::move(team_id)), bundle_id_(std::move(bundle_id)) {}

  const std::string& team_id() const { return team_id_; }
  const std::string& bundle_id() const { return bundle_id_; }
  const std::filesystem::path& codesign() const { return codesign_; }
  const std::filesystem::path& plistbuddy() const { return plistbuddy_; }

  // The Developer ID requirement for the team and the bundle identifier, with the leading "="
  // that makes codesign read the argument as the requirement itself.
  std::string designated_requirement() const;

 private:
  friend class VerifierConfigForTests;

  std::string team_id_;
  std::string bundle_id_;
  std::filesystem::path codesign_ = CODESIGN_PATH;
  std::filesystem::path plistbuddy_ = PLISTBUDDY_PATH;
};

// One judgement: codesign, then the Info.plist version against `version` (leading "v"s ignored).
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

// Whether the path's metadata can be read (following symbolic links).
bool path_present(const std::filesystem::path& path);

}  // namespace velto::updater
