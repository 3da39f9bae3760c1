/*
 * Judges an unpacked application bundle in two steps, its code signature first and then the short
 * version in its Info.plist against the version the update named, and wraps that one judgement in
 * two retry schedules. with_retries repeats only CouldNotCheck answers. installed_with_retries
 * gives a rejection one more full schedule after a pause. fmt_verify_error turns any error into
 * the text shown to the user.
 */
#include "updater/verify.h"

#include <sys/stat.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/unicode.h"
#include "updater/code_signature.h"
#include "updater/info_plist.h"
#include "updater/text.h"

namespace velto::updater {
namespace {

VerifyError not_a_release(std::string message) {
  return {VerifyErrorKind::NotARelease, std::move(message)};
}

constexpr std::string_view NO_VERSION = "the app names no version";
// An Info.plist is a few kilobytes; anything this large is no release's.
constexpr size_t MAX_INFO_PLIST_BYTES = 1u << 20;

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
  // Reached only when kind holds a value outside the three enumerators.
  return error.message;
}

VerifyResult verify_app_bundle(const VerifierConfig& config, const std::filesystem::path& bundle,
                               std::string_view version) {
  if (VerifyResult signature =
          check_code_signature({config.team_id, config.bundle_id, config.public_key}, bundle);
      !signature) {
    return signature;
  }

  // Every leading 'v' is stripped, so "vv1.2" becomes "1.2" and matches a plist saying "1.2".
  std::string_view expected = version;
  while (!expected.empty() && expected.front() == 'v') expected.remove_prefix(1);

  // An Info.plist that cannot be read, for whatever reason, names no version.
  auto bytes = read_regular_file(bundle / "Contents" / "Info.plist", MAX_INFO_PLIST_BYTES);
  if (!bytes) return not_a_release(std::string(NO_VERSION));
  auto info = parse_info_plist({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  if (!info || !info->short_version) return not_a_release(std::string(NO_VERSION));
  const std::string lossy = unicode::sanitize_utf8(*info->short_version);
  // Invalid UTF-8 is replaced and surrounding white space dropped, so " 1.2\n" compares equal to
  // "1.2". A version of only white space counts as none below.
  const std::string_view found = unicode::trim_white_space(lossy);
  if (found.empty()) return not_a_release(std::string(NO_VERSION));
  if (found != expected) {
    return not_a_release("the app is version " + std::string(found) + ", the update said " +
                         std::string(expected));
  }
  return {};
}

namespace detail {

VerifyResult with_retries(const std::function<VerifyResult()>& judge) {
  VerifyResult result = judge();
  // Success or any kind other than CouldNotCheck returns at once. With 3 runs and 2 s delays, a
  // persistent CouldNotCheck costs three judgements and two sleeps, about 4 s.
  for (int run = 1; run < VERIFY_MAX_RUNS; ++run) {
    if (result.ok() || result.error().kind != VerifyErrorKind::CouldNotCheck) return result;
    sleep_for(VERIFY_RETRY_DELAY);
    result = judge();
  }
  return result;
}

VerifyResult installed_with_retries(const std::function<VerifyResult()>& judge) {
  VerifyResult first = with_retries(judge);
  // A CouldNotCheck left after the retries is final. Only a rejection earns a second schedule, so
  // the worst case is six judgements.
  if (first.ok() || first.error().kind == VerifyErrorKind::CouldNotCheck) return first;
  sleep_for(VERIFY_RETRY_DELAY);
  return with_retries(judge);
}

}  // namespace detail

VerifyResult verify_with_retries(const VerifierConfig& config, const std::filesystem::path& bundle,
                                 std::string_view version) {
  return detail::with_retries([&] { return verify_app_bundle(config, bundle, version); });
}

VerifyResult verify_installed_app(const VerifierConfig& config, const std::filesystem::path& bundle,
                                  std::string_view version) {
  return detail::installed_with_retries([&] { return verify_app_bundle(config, bundle, version); });
}

bool path_present(const std::filesystem::path& path) {
  // c_str would cut the path at an embedded NUL and stat a shorter path, so such a path is
  // reported absent.
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace velto::updater
