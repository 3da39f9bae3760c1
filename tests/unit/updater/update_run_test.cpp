// The update run from the feed's answer to an installed, verified bundle: a user folder with a
// signed 0.2.0 bundle, archives of signed bundles made at test time, the component's feed and
// download scripted and its installation real.
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive_fixtures.h"
#include "base/clock.h"
#include "bundle_fixture.h"
#include "suite_keys.h"
#include "test_support.h"
#include "updater/archive.h"
#include "updater/leftovers.h"
#include "updater/run_steps.h"
#include "updater/update_run.h"
#include "updater_fixture.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;
namespace vt = velto::testing;
using shell::UpdateError;
using vt::FakeClock;
using vt::lay_out_bundle;
using vt::sign_bundle;
using vt::TempDir;

using vt::archive_of;

// The feed and the download as scripted answers; the installation by the real component.
struct Script {
  // The feed answer for each run; SetUp makes it return a copy of release_ taken when called, so
  // edits to release_ between runs change what the feed offers.
  std::function<Result<std::optional<shell::Release>, UpdateError>()> feed;
  // SetUp makes this copy archive_ when called, so reassigning archive_ before a run (as the
  // refusal cases do) changes the bytes downloaded without resetting this function.
  std::function<Result<std::vector<uint8_t>, UpdateError>()> download;
  // When set, replaces the real installation and gets only the bundle path; install_instead uses
  // it to put a different bundle in place.
  std::function<Result<void, UpdateError>(const fs::path& bundle)> install;  // none: the real one
  // Counted by ScriptedClient so tests can show a run stopped before downloading, as after each
  // refused precondition.
  int downloads = 0;
  // Counted even when the scripted install runs; zero shows the archive was refused before it
  // reached the installation.
  int installs = 0;
};

// UpdateClient whose feed and download answers come from a Script, and whose installation goes to
// a real shell::Updater unless the Script sets install.
class ScriptedClient final : public UpdateClient {
 public:
  // Holds the Script by reference, so counters and functions changed after construction are seen;
  // the Script is a fixture member and outlives each per-run client.
  ScriptedClient(Script& script, shell::Updater real) : script_(script), real_(std::move(real)) {}
  Result<std::optional<shell::Release>, UpdateError> check_feed() override {
    return script_.feed();
  }
  Result<std::vector<uint8_t>, UpdateError> download(const shell::Release& release) override {
    ++script_.downloads;
    // Every download the run asks for must carry an 1800 s timeout, apart from the 30 s timeout
    // make_client checks.
    EXPECT_EQ(release.timeout, std::chrono::seconds(1800));
    return script_.download();
  }
  Result<void, UpdateError> install(const shell::Release& release, std::span<const uint8_t> data,
                                    const fs::path& bundle, const fs::path& work_dir) override {
    ++script_.installs;
    // A scripted install receives only the bundle path; the release, data and work folder are not
    // passed to it.
    if (script_.install) return script_.install(bundle);
    return real_.install(release, data, bundle, work_dir);
  }

 private:
  Script& script_;
  shell::Updater real_;
};

// On an error the preceding expectation has already failed the test; Busy is returned so the
// caller still gets an outcome to compare without calling value().
UpdateOutcome outcome(const UpdateResult& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : UpdateOutcome{Busy{}};
}

class Run : public vt::SuiteKeys {
 protected:
  // Installs a signed 0.2.0 bundle, prepares a signed 0.3.0 archive as the offered release, and
  // wires inputs_ so run_update sees the scripted client, the bundle path, the OS version and the
  // verifier.
  void SetUp() override {
    app_ = dir_ / "Apps" / "Velto.app";
    lay_out_bundle(app_, "0.2.0", "#!/bin/sh\necho 0.2.0\n");
    sign_bundle(app_, key("code"));
    // make_bundle and set_archive both advance builds_, so here the build is build-1/Velto.app and
    // the archive file is archive-2.tar.gz; names never collide.
    set_archive(make_bundle("0.3.0"));
    script_.feed = [this]() -> Result<std::optional<shell::Release>, UpdateError> {
      return std::optional<shell::Release>(release_);
    };
    script_.download = [this]() -> Result<std::vector<uint8_t>, UpdateError> {
      return std::vector<uint8_t>(archive_.begin(), archive_.end());
    };
    // Builds a fresh client per run: a real updater with the "update" key and install_unpacker(),
    // wrapped by the script; the run must ask for a 30 s timeout.
    inputs_.make_client = [this](std::chrono::milliseconds timeout)
        -> Result<std::unique_ptr<UpdateClient>, UpdateError> {
      EXPECT_EQ(timeout, std::chrono::seconds(30));
      auto real = vt::updater_for(key("update"), install_unpacker());
      return std::unique_ptr<UpdateClient>(std::make_unique<ScriptedClient>(script_, real));
    };
    // Reads bundle_ on each call, so a test can set it to nullopt or another path before a run.
    inputs_.bundle = [this]() -> std::optional<fs::path> { return bundle_; };
    // os_ starts as "12"; OperatingSystemRequirement overwrites it per case.
    inputs_.os_version = [this] { return os_; };
    inputs_.verifier = vt::verifier_for(key("code"));
    // The bundle path starts as the installed bundle's real location, the case where it can be
    // replaced.
    bundle_ = app_;
  }

  // A signed bundle of `version` in a folder of its own; `change` runs after signing.
  fs::path make_bundle(const std::string& version,
                       const std::function<void(const fs::path&)>& change = {}) {
    // Each build gets its own numbered folder, so bundles of the same version never overwrite each
    // other.
    const fs::path app = dir_ / ("build-" + std::to_string(++builds_)) / "Velto.app";
    lay_out_bundle(app, version, "#!/bin/sh\necho " + version + "\n");
    sign_bundle(app, key("code"));
    // Runs after signing, so any edit it makes no longer matches the signature, which the refusal
    // tests rely on.
    if (change) change(app);
    return app;
  }

  // The component puts `other` where the bundle was, in place of what it was given; `then` runs
  // after that.
  void install_instead(const fs::path& other, std::function<void()> then = {}) {
    // Captures other and then by value because it runs later inside run(); afterwards other no
    // longer exists, having been renamed into the bundle's place.
    script_.install = [other, then](const fs::path& bundle) -> Result<void, UpdateError> {
      // Removed first because renaming a folder onto a non-empty folder fails on POSIX.
      fs::remove_all(bundle);
      fs::rename(other, bundle);
      if (then) then();
      // Reports success so the run goes on to judge whatever now lies at the bundle's place.
      return {};
    };
  }

  // Sets the archive and the release describing it together, the release written to its own
  // numbered file and made with the "update" key.
  void set_archive(const fs::path& app) {
    archive_ = archive_of(app);
    release_ = vt::release_of(archive_, dir_ / ("archive-" + std::to_string(++builds_) + ".tar.gz"),
                              key("update"));
  }

  // One update run under a FakeClock held for the whole call, so repeated checks wait no real time
  // and their delays land in sleeps_; stderr goes to *lines when given.
  UpdateResult run(bool manual, std::string* lines = nullptr) {
    FakeClock clock;
    ScopedClock scoped(clock);
    ::testing::internal::CaptureStderr();
    // state_ lives for the whole test, so failed_version and download_drops carry over from one
    // run to the next.
    UpdateResult r = run_update(inputs_, state_.state(), manual);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (lines) *lines = err;
    // Copied after the run so tests can check the delays between repeated checks.
    sleeps_ = clock.sleeps;
    return r;
  }

  // Runs once: the update did not complete, and the run's lines start with `line`.
  void expect_did_not_complete(bool manual, const std::string& line) {
    std::string lines;
    // Every did-not-complete case here concerns 0.3.0 with removed false.
    EXPECT_EQ(outcome(run(manual, &lines)),
              (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::DidNotComplete, false}}));
    // Only a prefix is compared: the rest of the line is the key's parse error, which these tests
    // do not pin.
    EXPECT_TRUE(lines.starts_with(line)) << lines;
  }

  std::string installed_version() {
    // Reads whatever bundle the run left at app_.
    const std::string bytes = vt::read_file(app_ / "Contents/Info.plist");
    auto info = parse_info_plist(fixtures::as_bytes(bytes));
    // Gives an empty string when the plist cannot be read or parsed or has no short version, e.g.
    // after the bundle was removed.
    return info && info->short_version ? *info->short_version : "";
  }

  bool work_dir_gone() const {
    // The work folder lies beside the bundle and is named after the user id, e.g.
    // Apps/.velto-update-501 for uid 501.
    return !fs::exists(app_.parent_path() / (".velto-update-" + std::to_string(::getuid())));
  }

  TempDir dir_;
  fs::path app_;
  std::optional<fs::path> bundle_;
  std::optional<std::string> os_ = "12";
  std::string archive_;
  shell::Release release_;
  Script script_;
  RunInputs inputs_;
  testing::UpdaterApp state_;
  std::vector<Duration> sleeps_;
  // Shared counter for make_bundle and set_archive's folder and file names.
  int builds_ = 0;
};

TEST_F(Run, InstallsVerifiesInPlaceAndLeavesNothingBehind) {
  *state_.state().download_drops.lock() = DownloadDrops{"0.3.0", 2};
  std::string lines;
  // A routine run that installs writes nothing to stderr.
  EXPECT_EQ(outcome(run(false, &lines)), UpdateOutcome{Installed{"0.3.0"}});
  EXPECT_EQ(lines, "");
  EXPECT_EQ(installed_version(), "0.3.0");
  EXPECT_EQ(vt::read_file(app_ / "Contents/MacOS/velto"), "#!/bin/sh\necho 0.3.0\n");
  // The installed bundle passes the same verifier the run used, as version 0.3.0.
  EXPECT_TRUE(verify_app_bundle(inputs_.verifier, app_, "0.3.0").ok());
  // Success clears the drop count left from earlier runs (2 here) and any failed version.
  EXPECT_FALSE(state_.state().download_drops.lock()->has_value());
  EXPECT_FALSE(state_.state().failed_version.lock()->has_value());
  EXPECT_TRUE(work_dir_gone()) << "the private and staging folders stay behind";
  // Nothing was repeated, so the clock never slept.
  EXPECT_TRUE(sleeps_.empty());
}

// The sweep at start of this same process may run while the download does, and it removes the
// work folder, empty until the download ends: the run makes it again and still installs.
TEST_F(Run, AWorkFolderSweptAwayDuringTheDownloadIsMadeAgain) {
  script_.download = [this]() -> Result<std::vector<uint8_t>, UpdateError> {
    EXPECT_FALSE(work_dir_gone());
    // Removes the work folder mid-download, as a startup sweep in the same process could; the run
    // must make it again before unpacking.
    sweep_update_leftovers(app_);
    EXPECT_TRUE(work_dir_gone());
    return std::vector<uint8_t>(archive_.begin(), archive_.end());
  };
  EXPECT_EQ(outcome(run(false)), UpdateOutcome{Installed{"0.3.0"}});
  EXPECT_EQ(vt::read_file(app_ / "Contents/MacOS/velto"), "#!/bin/sh\necho 0.3.0\n");
  EXPECT_TRUE(work_dir_gone());
}

TEST_F(Run, NothingNewerChangesNothing) {
  // A feed with no release means nothing newer.
  script_.feed = [] { return Result<std::optional<shell::Release>, UpdateError>(std::nullopt); };
  *state_.state().failed_version.lock() = "0.3.0";
  *state_.state().download_drops.lock() = DownloadDrops{"0.3.0", 1};
  std::string lines;
  // Even a manual run leaves the recorded failure and the drop count as they were and downloads
  // nothing.
  EXPECT_EQ(outcome(run(true, &lines)), UpdateOutcome{UpToDate{}});
  EXPECT_EQ(lines, "");
  EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0");
  EXPECT_EQ(*state_.state().download_drops.lock(), (DownloadDrops{"0.3.0", 1}));
  EXPECT_EQ(script_.downloads, 0);
}

TEST_F(Run, FailedVersionIsSkippedByRoutineRunsAndFetchedByManualOnes) {
  *state_.state().failed_version.lock() = "0.3.0";
  // A routine run stops at FailedEarlier without downloading.
  EXPECT_EQ(outcome(run(false)), UpdateOutcome{FailedEarlier{"0.3.0"}});
  EXPECT_EQ(script_.downloads, 0);
  *state_.state().download_drops.lock() = DownloadDrops{"0.3.0", 2};
  // A manual run fetches the failed version again and, on success, clears the record.
  EXPECT_EQ(outcome(run(true)), UpdateOutcome{Installed{"0.3.0"}});
  EXPECT_EQ(script_.downloads, 1);
  EXPECT_FALSE(state_.state().failed_version.lock()->has_value());
}

TEST_F(Run, OperatingSystemRequirement) {
  // minimum is JSON so that a non-string requirement can be tried too.
  struct Case {
    nlohmann::json minimum;
    std::optional<std::string> running;
    std::optional<UpdateOutcome> ends;  // none: the run goes on (and installs)
  };
  // Parts are compared in order: 14.7.1 against 15.0 fails at the first part, 15.0.2 against 15.1
  // passes at the second. A requirement that does not parse ("15.x", the number 15) lets the run
  // go on; an unknown or unparsable running version ("trixie/sid") stops it with no parts shown.
  const std::vector<Case> cases = {
      {"15.0", "14.7.1", NeedsNewerMacOS{"0.3.0", "15.0", std::vector<uint32_t>{14, 7, 1}}},
      {" 15.0 ", "14", NeedsNewerMacOS{"0.3.0", " 15.0 ", std::vector<uint32_t>{14}}},
      {"15", "15.0.1", std::nullopt},
      // A higher number at an earlier position passes, whatever follows.
      {"14.9", "15.0.1", std::nullopt},
      {"15.0.2", "15.1", std::nullopt},
      // Unicode white space around the requirement is trimmed; the text is kept as given.
      {"\u00a015.0\u2003", "14",
       NeedsNewerMacOS{"0.3.0", "\u00a015.0\u2003", std::vector<uint32_t>{14}}},
      {"\u300015.0\u0085", "15.0", std::nullopt},
      {"15.1.0", "15.1", std::nullopt},
      {"15.x", "14", std::nullopt},
      {15, "14", std::nullopt},
      {"15.0", std::nullopt, NeedsNewerMacOS{"0.3.0", "15.0", std::nullopt}},
      {"15.0", "trixie/sid", NeedsNewerMacOS{"0.3.0", "15.0", std::nullopt}},
  };
  for (const auto& c : cases) {
    release_.document["minimum_system_version"] = c.minimum;
    os_ = c.running;
    // The download fails with 404, so a case that passes ends in NotAvailable instead of
    // installing, which tells it apart from every early stop.
    script_.download = [] {
      return Result<std::vector<uint8_t>, UpdateError>(
          UpdateError::message("Download request failed with status: 404 Not Found"));
    };
    // Manual runs: each 404 records 0.3.0 as failed, and a routine run after the first case would
    // stop at FailedEarlier.
    const UpdateOutcome got = outcome(run(true));
    if (c.ends) {
      EXPECT_EQ(got, *c.ends) << c.minimum.dump();
    } else {
      EXPECT_EQ(got,
                (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::NotAvailable, false}}))
          << c.minimum.dump();
    }
  }
}

TEST_F(Run, PreconditionsOfReplacingTheBundle) {
  // Without a bundle path the run cannot replace anything and stops before downloading.
  bundle_ = std::nullopt;
  EXPECT_EQ(outcome(run(false)),
            (UpdateOutcome{CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::CannotReplace}}));
  // This path was never made, so the bundle counts as moved.
  bundle_ = dir_ / "Apps" / "Moved.app";
  EXPECT_EQ(outcome(run(false)),
            (UpdateOutcome{CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::AppFileMoved}}));
  // A work folder that another user could write into is never used.
  bundle_ = app_;
  const fs::path work = app_.parent_path() / (".velto-update-" + std::to_string(::getuid()));
  fs::create_directory(work);
  // Mode 0777 lets any user write into the folder, so the run refuses it.
  fs::permissions(work, fs::perms(0777));
  EXPECT_EQ(outcome(run(false)),
            (UpdateOutcome{CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::CannotReplace}}));
  fs::remove(work);
  // A symbolic link in the folder's place is refused too, even when it points to a folder this
  // user owns.
  fs::create_symlink(dir_.path(), work);
  EXPECT_EQ(outcome(run(false)),
            (UpdateOutcome{CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::CannotReplace}}));
  // All four refusals happen before any download, and 0.2.0 stays installed.
  EXPECT_EQ(script_.downloads, 0);
  EXPECT_EQ(installed_version(), "0.2.0");
}

TEST_F(Run, TransientDownloadFailuresAreCountedPerVersion) {
  UpdateError error =
      UpdateError::message("Download request failed with status: 503 Service Unavailable");
  // Captures error by reference, so reassigning it later changes what the download returns.
  script_.download = [&] { return Result<std::vector<uint8_t>, UpdateError>(error); };
  std::string lines;
  // Runs 1 and 2 hand the error back and count drops per version: {0.3.0, 1}, then {0.3.0, 2}.
  for (int i = 1; i <= 2; ++i) {
    UpdateResult r = run(false, &lines);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(*state_.state().download_drops.lock(), (DownloadDrops{"0.3.0", uint32_t(i)}));
  }
  // The third drop ends as DownloadKeptDropping, writes one line, clears the count and records no
  // failed version.
  EXPECT_EQ(outcome(run(false, &lines)), UpdateOutcome{DownloadKeptDropping{"0.3.0"}});
  EXPECT_EQ(lines,
            "updater: download of 0.3.0 dropped 3 times: Download request failed with status: 503 "
            "Service Unavailable; deferring to the routine interval\n");
  EXPECT_FALSE(state_.state().download_drops.lock()->has_value());
  EXPECT_FALSE(state_.state().failed_version.lock()->has_value());
  // A fourth failure counts from 1; another version restarts the count; a client error counts.
  error =
      UpdateError::http("error sending request", {{shell::HttpCause::Kind::Other, "timed out"}});
  // After the clearing, the next drop counts from 1 again, and an HTTP client error counts like a
  // status error.
  EXPECT_FALSE(run(false).ok());
  EXPECT_EQ(*state_.state().download_drops.lock(), (DownloadDrops{"0.3.0", 1}));
  // Another version restarts the count at 1 instead of going on to 2.
  release_.version = "0.3.1";
  EXPECT_FALSE(run(false).ok());
  EXPECT_EQ(*state_.state().download_drops.lock(), (DownloadDrops{"0.3.1", 1}));
}

TEST_F(Run, ComponentErrorsThatAreNotTransient) {
  struct Case {
    UpdateError error;
    UpdateOutcome outcome;
    std::string lines;
  };
  // A 404 ends silently as NotAvailable; a signature error is DidNotComplete with a line. Both
  // record the version as failed and clear the drop count.
  const std::vector<Case> cases = {
      {UpdateError::message("Download request failed with status: 404 Not Found"),
       NotInstalled{"0.3.0", NotInstalledReason::NotAvailable, false}, ""},
      {UpdateError::signature("the update's signature is not valid: the signature does not match "
                              "the data"),
       NotInstalled{"0.3.0", NotInstalledReason::DidNotComplete, false},
       "updater: installing 0.3.0 failed: the update's signature is not valid: the signature does "
       "not match the data\n"},
  };
  for (const auto& c : cases) {
    *state_.state().failed_version.lock() = std::nullopt;
    // c is captured by reference; the function is only called within this iteration.
    script_.download = [&] { return Result<std::vector<uint8_t>, UpdateError>(c.error); };
    std::string lines;
    EXPECT_EQ(outcome(run(false, &lines)), c.outcome) << c.error.text();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0");
    EXPECT_FALSE(state_.state().download_drops.lock()->has_value());
    EXPECT_EQ(installed_version(), "0.2.0");
  }
}

TEST_F(Run, RefusedBeforeInstallationLeavesTheRunningBundleAlone) {
  struct Case {
    const char* name;
    std::function<std::string()> archive;
    std::string line;
  };
  // Each archive is refused before installation: one has a symbolic link entry, one a file edited
  // after signing, one a different version inside.
  const std::vector<Case> cases = {
      {"an archive that breaks a rule",
       [&] {
         fixtures::TarWriter tar;
         // A symbolic link entry, which the archive check refuses because only files and folders
         // may appear.
         tar.folder("Velto.app/").symlink("Velto.app/evil", "/etc/passwd");
         return fixtures::gzip(tar.end().take());
       },
       "updater: 0.3.0 was not installed: the update could not be opened for its signature "
       "check: the archive holds something other than files and folders\n"},
      {"a file changed after signing",
       [&] {
         // The launcher is edited after make_bundle signs it, so its signature no longer matches.
         return archive_of(make_bundle("0.3.0", [](const fs::path& app) {
           vt::put_file(app / "Contents/MacOS/velto", "#!/bin/sh\necho evil\n", fs::perms(0755));
         }));
       },
       "updater: 0.3.0 was not installed: the update is not a Velto release: "
       "Contents/MacOS/velto was changed after signing\n"},
      {"a bundle that says another version", [&] { return archive_of(make_bundle("0.3.1")); },
       "updater: 0.3.0 was not installed: the update is not a Velto release: the app is version "
       "0.3.1, the update said 0.3.0\n"},
  };
  for (const auto& c : cases) {
    // The scripted download reads archive_ when called, so this becomes the next download.
    archive_ = c.archive();
    *state_.state().failed_version.lock() = std::nullopt;
    std::string lines;
    EXPECT_EQ(outcome(run(false, &lines)),
              (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::FailedCheck, false}}))
        << c.name;
    EXPECT_EQ(lines, c.line) << c.name;
    // Zero installs: the archive was refused before the component got it.
    EXPECT_EQ(script_.installs, 0) << c.name;
    EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0") << c.name;
    EXPECT_EQ(installed_version(), "0.2.0") << c.name;
    // The running 0.2.0 bundle still verifies, untouched.
    EXPECT_TRUE(verify_app_bundle(inputs_.verifier, app_, "0.2.0").ok()) << c.name;
    EXPECT_TRUE(work_dir_gone()) << c.name;
  }
}

TEST_F(Run, BundleRefusedWhereItWasInstalledIsRemoved) {
  // The component puts a bundle in place that is not the one it was given.
  install_instead(make_bundle(
      "0.3.0", [](const fs::path& app) { vt::put_file(app / "Contents/Resources/extra", "x"); }));
  std::string lines;
  // removed is true: the refused bundle was taken away from where it was installed.
  EXPECT_EQ(
      outcome(run(true, &lines)),
      (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::FailedCheckAfterInstall, true}}));
  EXPECT_EQ(lines,
            "updater: 0.3.0 failed its check where it was installed (removed: true): the update is "
            "not a Velto release: a file is not covered by the code signature: "
            "Contents/Resources/extra\n");
  // Nothing is left at the bundle's place, not even the old 0.2.0.
  EXPECT_FALSE(fs::exists(app_));
  EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0");
  // Judged twice with the repeat 2 s apart, as a settling installation would need.
  EXPECT_EQ(sleeps_, std::vector<Duration>{std::chrono::seconds(2)});
}

TEST_F(Run, InstalledBundleThatCannotBeFoundAgainCountsAsInstalled) {
  int asked = 0;
  // First asked before installation, where it finds the app; asked again after, where it finds
  // nothing.
  inputs_.bundle = [&]() -> std::optional<fs::path> {
    return ++asked == 1 ? std::optional<fs::path>(app_) : std::nullopt;
  };
  EXPECT_EQ(outcome(run(false)), UpdateOutcome{Installed{"0.3.0"}});
  // Asked exactly twice, and not finding the bundle the second time still counts as installed.
  EXPECT_EQ(asked, 2);
}

TEST(RunHelpers, DottedVersions) {
  using V = std::vector<uint32_t>;
  // Each part is a decimal that fits 32 bits (4294967296 is 2^32 and fails), with an optional
  // leading plus. Empty parts fail, as do a minus sign and letters. Unicode white space is trimmed
  // at both ends, but a zero-width space is not white space, and white space inside fails.
  const std::vector<std::pair<std::string, std::optional<V>>> cases = {
      {"14.2.1", V{14, 2, 1}},
      {" 15 ", V{15}},
      {"+1.+2", V{1, 2}},
      {"4294967295", V{4294967295u}},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"15.", std::nullopt},
      {".15", std::nullopt},
      {"15.x", std::nullopt},
      {"1..2", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"\u00a014.2\u3000", V{14, 2}},
      {"\u202f15\u2028", V{15}},
      {"\u200b15", std::nullopt},
      {"15\u00a0.1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_dotted_version(text), want) << text;
}

// Only a line whose key is exactly VERSION_ID counts; double or single quotes around the value are
// dropped, and a commented line or a longer key name does not match.
TEST(RunHelpers, OsReleaseVersionId) {
  EXPECT_EQ(os_release_version_id("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"),
            "12");
  EXPECT_EQ(os_release_version_id("VERSION_ID=24.04"), "24.04");
  EXPECT_EQ(os_release_version_id("VERSION_ID='9.3'\n"), "9.3");
  EXPECT_EQ(os_release_version_id("NAME=Arch\nBUILD_ID=rolling\n"), std::nullopt);
  EXPECT_EQ(os_release_version_id("#VERSION_ID=1\n MY_VERSION_ID=2\n"), std::nullopt);
}

// A file and its folder share a volume; /proc is a file system of its own; a missing path gives
// false.
TEST(RunHelpers, SameVolume) {
  TempDir dir;
  vt::write_file(dir / "a", "x");
  EXPECT_TRUE(same_volume(dir / "a", dir.path()));
  EXPECT_TRUE(same_volume("/proc/self", "/proc"));
  EXPECT_FALSE(same_volume(dir.path(), "/proc"));
  EXPECT_FALSE(same_volume(dir / "missing", dir.path()));
}

// The bundle cannot be judged before the installation (this build's code-signing key is not
// usable): DidNotComplete, not FailedCheck, and nothing was installed.
TEST_F(Run, CouldNotCheckBeforeInstallationDidNotComplete) {
  // A key that does not parse makes the check before installation impossible, which is not the
  // same as a refusal.
  inputs_.verifier.public_key = "not a key";
  expect_did_not_complete(false,
                          "updater: 0.3.0 could not be checked: the code-signing key of this "
                          "build is not usable: ");
  // Nothing reached the installation, yet the version is recorded as failed.
  EXPECT_EQ(script_.installs, 0);
  EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0");
  EXPECT_EQ(installed_version(), "0.2.0");
  EXPECT_TRUE(work_dir_gone());
}

// Installed, then not judged where it lies: DidNotComplete, the installed bundle stays, after
// three runs 2 s apart.
TEST_F(Run, CouldNotCheckAfterInstallationLeavesTheBundle) {
  // The key is broken only after the swap, so the check before installation passes and the check
  // after it cannot run.
  install_instead(make_bundle("0.3.0"), [&] { inputs_.verifier.public_key = "not a key"; });
  expect_did_not_complete(true,
                          "updater: 0.3.0 was installed but could not be checked "
                          "afterwards: the code-signing key of this build is not usable: ");
  EXPECT_EQ(installed_version(), "0.3.0");
  EXPECT_EQ(*state_.state().failed_version.lock(), "0.3.0");
  // Two sleeps of 2 s: the check after installation was tried three times before the run gave up.
  EXPECT_EQ(sleeps_, (std::vector<Duration>{std::chrono::seconds(2), std::chrono::seconds(2)}));
}

// A refused bundle that cannot be removed: removed is false, and the line says so.
TEST_F(Run, ARefusedBundleThatCannotBeRemovedSaysSo) {
  install_instead(make_bundle(
      "0.3.0", [](const fs::path& app) { vt::put_file(app / "Contents/Resources/extra", "x"); }));
  // Found again under a path that names the folder itself ("…/Velto.app/."), which can be
  // neither moved nor removed as a whole.
  int asked = 0;
  // First gives app_, then app_ / ".", which names the same folder but cannot be removed as a
  // whole.
  inputs_.bundle = [&]() -> std::optional<fs::path> { return ++asked == 1 ? app_ : app_ / "."; };
  std::string lines;
  EXPECT_EQ(
      outcome(run(true, &lines)),
      (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::FailedCheckAfterInstall, false}}));
  EXPECT_TRUE(lines.starts_with(
      "updater: 0.3.0 failed its check where it was installed (removed: false): the update is not "
      "a Velto release: "))
      << lines;
  // The refused bundle is still there.
  EXPECT_TRUE(fs::exists(app_));
}

// A write the disk refused during the installation is no verdict: counted like a dropped
// download, the version not recorded as failed, the error handed back for a retry.
TEST_F(Run, AStorageErrorOfTheInstallationIsARetry) {
  const UpdateError full = UpdateError::storage(
      "the update could not be unpacked: could not unpack the update: No space left on device");
  // Every installation returns the disk error, with no real unpacking.
  script_.install = [&](const fs::path&) -> Result<void, UpdateError> { return full; };
  std::string lines;
  UpdateResult r = run(false, &lines);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), full);
  // A storage error counts as transient and is classed with network errors, so it feeds the drop
  // count.
  EXPECT_TRUE(is_transient_update_error(r.error()));
  EXPECT_EQ(classify_update_error(r.error()), UpdateErrorKind::Network);
  // A first drop writes nothing.
  EXPECT_EQ(lines, "");
  EXPECT_FALSE(state_.state().failed_version.lock()->has_value());
  EXPECT_EQ(*state_.state().download_drops.lock(), (DownloadDrops{"0.3.0", 1}));
  EXPECT_EQ(installed_version(), "0.2.0");
  // The work folder is still removed after the failed installation.
  EXPECT_TRUE(work_dir_gone());
}

// The cause of a component error reaches the run's lines.
TEST_F(Run, TheRunsLinesKeepTheCause) {
  UpdateError error = UpdateError::http("error decoding response body",
                                        {{shell::HttpCause::Kind::JsonDecode, "expected value"}});
  script_.download = [&] { return Result<std::vector<uint8_t>, UpdateError>(error); };
  std::string lines;
  // The HTTP cause follows the message after a colon in the line.
  EXPECT_EQ(outcome(run(false, &lines)),
            (UpdateOutcome{NotInstalled{"0.3.0", NotInstalledReason::DidNotComplete, false}}));
  EXPECT_EQ(lines,
            "updater: installing 0.3.0 failed: error decoding response body: expected value\n");
  // A refused redirect, three times.
  error = UpdateError::http(
      "error sending request for url (https://localhost/Velto.app.tar.gz)",
      {{shell::HttpCause::Kind::Other,
        "the redirect to http://localhost/Velto.app.tar.gz was refused (only https is followed)"}});
  *state_.state().failed_version.lock() = std::nullopt;
  // run overwrites lines each time, so lines holds only the third run's output, the one that gives
  // up.
  for (int i = 0; i < 3; ++i) (void)run(false, &lines);
  EXPECT_EQ(lines,
            "updater: download of 0.3.0 dropped 3 times: error sending request for url "
            "(https://localhost/Velto.app.tar.gz): the redirect to "
            "http://localhost/Velto.app.tar.gz was refused (only https is followed); deferring to "
            "the routine interval\n");
}

}  // namespace
}  // namespace velto::updater
