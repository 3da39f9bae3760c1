#include "updater/verify.h"

#include <sys/stat.h>

#include "base/clock.h"
#include "base/process.h"
#include "updater/text.h"

namespace velto::updater {
namespace {

VerifyError could_not_check(std::string message) {
  return {VerifyErrorKind::CouldNotCheck, std::move(message)};
}

VerifyError not_a_release(std::string message) {
  return {VerifyErrorKind::NotARelease, std::move(message)};
}

constexpr std::string_view NO_VERSION = "the app names no version";

}  // namespace

std::string fmt_verify_error(const VerifyError& error) {
  switch (error.kind) {
    case VerifyErrorKind::CouldNotCheck:
      return "the update could not be checked on this Mac: " + error.message;
    case VerifyErrorKind::CouldNotOpen:
      return "the update could not be opened for its signature check: " + error.message;
    case VerifyErrorKind::NotARelease:
      return "the update is not a Velto release: " + error.message;
  }
  return error.message;
}

std::string VerifierConfig::designated_requirement() const {
  return "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
         "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
         "leaf[subject.OU] = \"" +
         team_id_ + "\" and identifier \"" + bundle_id_ + "\"";
}

VerifyResult verify_app_bundle(const VerifierConfig& config, const std::filesystem::path& bundle,
                               std::string_view version) {
  auto signature = run_process(
      config.codesign(),
      {"--verify", "--deep", "--strict", "-R", config.designated_requirement(), bundle.string()});
  if (!signature) return could_not_check("codesign did not run: " + signature.error().text());
  if (signature->end == ProcessOutput::End::Signaled) {
    return could_not_check("codesign was interrupted");
  }
  if (signature->code != 0) {
    const std::string err = utf8_lossy(signature->err);
    auto line = last_line(err);
    if (!line) return not_a_release("codesign refused it");
    return not_a_release(std::string(trim_white_space(*line)));
  }

  std::string_view expected = version;
  while (!expected.empty() && expected.front() == 'v') expected.remove_prefix(1);

  auto plist = run_process(config.plistbuddy(), {"-c", "Print :CFBundleShortVersionString",
                                                 (bundle / "Contents" / "Info.plist").string()});
  if (!plist) return could_not_check("PlistBuddy did not run: " + plist.error().text());
  if (plist->end == ProcessOutput::End::Signaled) {
    return could_not_check("PlistBuddy was interrupted");
  }
  if (plist->code != 0) return not_a_release(std::string(NO_VERSION));
  const std::string out = utf8_lossy(plist->out);
  const std::string_view found = trim_white_space(out);
  if (found.empty()) return not_a_release(std::string(NO_VERSION));
  if (found != expected) {
    return not_a_release("the app is version " + std::string(found) + ", the update said " +
                         std::string(expected));
  }
  return {};
}

VerifyResult verify_with_retries(const VerifierConfig& config, const std::filesystem::path& bundle,
                                 std::string_view version) {
  VerifyResult result = verify_app_bundle(config, bundle, version);
  for (int run = 1; run < VERIFY_MAX_RUNS; ++run) {
    if (result.ok() || result.error().kind != VerifyErrorKind::CouldNotCheck) return result;
    sleep_for(VERIFY_RETRY_DELAY);
    result = verify_app_bundle(config, bundle, version);
  }
  return result;
}

VerifyResult verify_installed_app(const VerifierConfig& config, const std::filesystem::path& bundle,
                                  std::string_view version) {
  VerifyResult first = verify_with_retries(config, bundle, version);
  if (first.ok() || first.error().kind == VerifyErrorKind::CouldNotCheck) return first;
  sleep_for(VERIFY_RETRY_DELAY);
  return verify_with_retries(config, bundle, version);
}

bool path_present(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace velto::updater
