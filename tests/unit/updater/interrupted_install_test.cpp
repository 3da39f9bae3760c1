// The update run ended by force at each of its steps, in a child process that kills itself with
// SIGKILL when the step seam names its step; a full disk in a small file system mounted in the
// child's own mount namespace; and the sweep that the next start makes of what was left.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <exception>
#include <fstream>
#include <map>

#include "archive_fixtures.h"
#include "base/clock.h"
#include "bundle_fixture.h"
#include "shell/components/update.h"
#include "suite_keys.h"
#include "test_support.h"
#include "updater/archive.h"
#include "updater/leftovers.h"
#include "updater/run_steps.h"
#include "updater/update_run.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;
namespace vt = velto::testing;
using shell::UpdateError;

// A bundle's tree: every path below it with its content ("/" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    tree[rel] = fs::is_directory(fs::symlink_status(e.path())) ? "/" : vt::read_file(e.path());
  }
  return tree;
}

// The client: the feed and the download from memory, the installation by the real component;
// `tamper` changes the installed bundle after the installation (a component that put something
// else in place).
class Client final : public UpdateClient {
 public:
  Client(shell::Release release, std::string archive, shell::Updater real, bool tamper)
      : release_(std::move(release)),
        archive_(std::move(archive)),
        real_(std::move(real)),
        tamper_(tamper) {}
  Result<std::optional<shell::Release>, UpdateError> check_feed() override {
    return std::optional<shell::Release>(release_);
  }
  Result<std::vector<uint8_t>, UpdateError> download(const shell::Release&) override {
    return std::vector<uint8_t>(archive_.begin(), archive_.end());
  }
  Result<void, UpdateError> install(const shell::Release& release, std::span<const uint8_t> data,
                                    const fs::path& bundle, const fs::path& work_dir) override {
    auto r = real_.install(release, data, bundle, work_dir);
    if (r.ok() && tamper_) vt::put_file(bundle / "Contents/Resources/extra", "not signed");
    return r;
  }

 private:
  shell::Release release_;
  std::string archive_;
  shell::Updater real_;
  bool tamper_;
};

class InterruptedInstall : public vt::SuiteKeys {
 protected:
  void SetUp() override {
    old_ = dir_ / "old" / "Velto.app";
    vt::lay_out_bundle(old_, "0.2.0", "#!/bin/sh\necho 0.2.0\n");
    vt::sign_bundle(old_, key("code"));
    new_ = dir_ / "new" / "Velto.app";
    vt::lay_out_bundle(new_, "0.3.0", "#!/bin/sh\necho 0.3.0\n");
    for (int i = 0; i < 20; ++i) {
      vt::put_file(new_ / "Contents/Resources" / ("part-" + std::to_string(i)),
                   std::string(4096 + i, static_cast<char>('a' + i)));
    }
    vt::sign_bundle(new_, key("code"));
    archive_ = vt::archive_of(new_);
    release_ = vt::release_of(archive_, dir_ / "Velto.app.tar.gz", key("update"));
  }

  // The installed 0.2.0 at <home>/Apps/Velto.app.
  fs::path install_old(const fs::path& home) {
    const fs::path app = home / "Apps" / "Velto.app";
    fs::create_directories(app.parent_path());
    fs::copy(old_, app, fs::copy_options::recursive);
    return app;
  }

  RunInputs inputs(const fs::path& app, bool tamper) {
    RunInputs in;
    in.make_client =
        [this,
         tamper](std::chrono::milliseconds) -> Result<std::unique_ptr<UpdateClient>, UpdateError> {
      auto real = vt::updater_for(key("update"), install_unpacker());
      return std::unique_ptr<UpdateClient>(
          std::make_unique<Client>(release_, archive_, real, tamper));
    };
    in.bundle = [app]() -> std::optional<fs::path> { return app; };
    in.os_version = [] { return std::optional<std::string>("12"); };
    in.verifier = vt::verifier_for(key("code"));
    return in;
  }

  // The exit status of a child whose body threw.
  static constexpr int CHILD_THREW = 3;

  // Runs the update in a child process that ends itself with SIGKILL at `step`; true when it
  // was killed there (a child that threw exits with CHILD_THREW).
  static bool run_killed_at(const RunInputs& in, const std::string& step,
                            shell::InstallSeams seams = {}) {
    static std::string kill_at;
    kill_at = step;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child never returns into the test program: whatever it throws ends it here.
      try {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        seams.step = [](std::string_view name) {
          if (name == kill_at) ::kill(::getpid(), SIGKILL);
        };
        shell::set_install_seams(seams);
        vt::FakeClock clock;
        ScopedClock scoped(clock);
        UpdaterState state(shell::MenuItem(nullptr, "check-for-updates"),
                           shell::MenuItem(nullptr, "restart-to-update"));
        (void)run_update(in, state, true);
      } catch (...) {
        ::_exit(CHILD_THREW);
      }
      ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  static fs::path work_dir_of(const fs::path& app) {
    return app.parent_path() / (".velto-update-" + std::to_string(::getuid()));
  }

  vt::TempDir dir_;
  fs::path old_, new_;
  std::string archive_;
  shell::Release release_;
};

// Killed at any step from the download to the cleanup, the bundle's path holds a whole bundle,
// the old one until the exchange and the new one from it on, file for file; the next start
// removes everything that was left and the bundle there passes its check.
TEST_F(InterruptedInstall, EveryKillPointLeavesAWholeBundleAndACleanNextStart) {
  struct KillPoint {
    std::string_view step;
    bool new_in_place;
  };
  const std::vector<KillPoint> points = {
      {run_step::DOWNLOADED, false},
      {run_step::UNPACKED_PRIVATELY, false},
      {run_step::VERIFIED_PRIVATELY, false},
      {run_step::PRIVATE_FOLDER_REMOVED, false},
      {shell::install_step::STAGING_MADE, false},
      {shell::install_step::UNPACKED, false},
      {shell::install_step::FLUSHED, false},
      {shell::install_step::EXCHANGED, true},
      {shell::install_step::PARENT_FLUSHED, true},
      {shell::install_step::MARKED, true},
      {shell::install_step::CLEANED, true},
      {run_step::INSTALLED, true},
      {run_step::VERIFIED_IN_PLACE, true},
  };
  const auto old_tree = tree_of(old_);
  const auto new_tree = tree_of(new_);
  ASSERT_NE(old_tree, new_tree);
  for (const KillPoint& point : points) {
    const std::string step(point.step);
    SCOPED_TRACE(step);
    vt::TempDir home;
    const fs::path app = install_old(home.path());
    ASSERT_TRUE(run_killed_at(inputs(app, false), step)) << "the child never reached the step";

    EXPECT_EQ(tree_of(app), point.new_in_place ? new_tree : old_tree);
    // The next start: every leftover goes, and the bundle in place passes its check.
    sweep_update_leftovers(app);
    EXPECT_FALSE(fs::exists(work_dir_of(app))) << "leftovers of the killed run stay";
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(app.parent_path()), {}),
              std::vector<fs::path>{app});
    EXPECT_TRUE(verify_app_bundle(vt::verifier_for(key("code")), app,
                                  point.new_in_place ? "0.3.0" : "0.2.0")
                    .ok());
  }
}

// A bundle refused where it was installed leaves its path in one rename before it is deleted:
// killed after that rename or during the deletion, no half bundle stands at the path, and the
// next start removes the rest.
TEST_F(InterruptedInstall, ARefusedBundleNeverStandsHalfDeletedAtItsPath) {
  for (std::string_view step : {run_step::REJECTED_MOVED_OUT, run_step::REJECTED_REMOVED}) {
    SCOPED_TRACE(step);
    vt::TempDir home;
    const fs::path app = install_old(home.path());
    ASSERT_TRUE(run_killed_at(inputs(app, true), std::string(step)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(app)));
    sweep_update_leftovers(app);
    EXPECT_FALSE(fs::exists(work_dir_of(app)));
  }
}

// Where the file system refuses the exchange, the installation still happens (two renames).
TEST_F(InterruptedInstall, AFileSystemWithoutTheExchangeStillInstalls) {
  vt::TempDir home;
  const fs::path app = install_old(home.path());
  shell::InstallSeams seams;
  seams.exchange = [](const char*, const char*) { return EINVAL; };
  // Killed at the very end, after the check in place: everything before it ran.
  ASSERT_TRUE(run_killed_at(inputs(app, false), std::string(run_step::VERIFIED_IN_PLACE), seams));
  EXPECT_EQ(tree_of(app), tree_of(new_));
}

// What the sweep at start removes: folders of the three kinds whose process no longer runs,
// never one of a live process, never anything outside the work folder, never anything else.
TEST(LeftoverSweep, RemovesOnlyWhatDeadRunsLeft) {
  vt::TempDir home;
  const fs::path app = home / "Apps" / "Velto.app";
  fs::create_directories(app);
  const fs::path work = app.parent_path() / (".velto-update-" + std::to_string(::getuid()));
  fs::create_directory(work);
  fs::permissions(work, fs::perms(0700));
  // A process that has ended.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(::getpid());
  const fs::path outside = home / "outside";
  vt::put_file(outside / "keep", "the user's file");
  vt::put_file(work / ("velto-update-check-" + d + "-1-0") / "Velto.app/Contents/a", "12345");
  vt::put_file(work / ("velto-install-" + d + "-0") / "new.app/Contents/b", "123");
  fs::create_directory_symlink(outside, work / ("velto-install-" + d + "-0") / "link");
  vt::put_file(work / ("velto-rejected-" + d + "-0") / "Contents/c", "12");
  vt::put_file(work / ("velto-install-" + live + "-0") / "new.app/x", "live");
  vt::put_file(work / "velto-install-notapid-0" / "y", "?");
  vt::put_file(work / "something else", "?");

  EXPECT_EQ(sweep_update_leftovers(app).folders, 3u);
  EXPECT_EQ(vt::read_file(outside / "keep"), "the user's file");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"something else", "velto-install-" + live + "-0",
                                            "velto-install-notapid-0"}));

  // The line at start says what went and how much.
  vt::put_file(work / ("velto-install-" + d + "-1") / "new.app/b", "1234567");
  ::testing::internal::CaptureStderr();
  sweep_update_leftovers_at_start(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "updater: removed 1 folder left by earlier update runs (7 bytes)\n");
  ::testing::internal::CaptureStderr();
  sweep_update_leftovers_at_start(app);
  sweep_update_leftovers_at_start(std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LeftoverSweep, AWorkFolderThatIsNotThisUsersPrivateOneIsLeftAlone) {
  vt::TempDir home;
  const fs::path app = home / "Apps" / "Velto.app";
  fs::create_directories(app);
  const fs::path work = app.parent_path() / (".velto-update-" + std::to_string(::getuid()));
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string leftover = "velto-install-" + std::to_string(dead) + "-0";
  // Writable by others.
  vt::put_file(work / leftover / "f", "x");
  fs::permissions(work, fs::perms(0777));
  EXPECT_EQ(sweep_update_leftovers(app).folders, 0u);
  EXPECT_TRUE(fs::exists(work / leftover / "f"));
  // A link to a folder elsewhere.
  fs::rename(work, home / "elsewhere");
  fs::permissions(home / "elsewhere", fs::perms(0700));
  fs::create_directory_symlink(home / "elsewhere", work);
  EXPECT_EQ(sweep_update_leftovers(app).folders, 0u);
  EXPECT_TRUE(fs::exists(home / "elsewhere" / leftover / "f"));
}

// A full disk while unpacking: a 192 KiB file system of the child's own, mounted in its own user
// and mount namespaces, receives the bundle and its work folder. The unpacking ends with
// CouldNotCheck (no verdict on the update), and the run ends with a Storage error that counts
// as a dropped download: the version is not recorded as failed.
TEST_F(InterruptedInstall, AFullDiskWhileUnpackingIsARetryNotAVerdict) {
  // A 0.3.0 whose unpacked files do not fit.
  vt::put_file(new_ / "Contents/Resources/large", std::string(1 << 20, 'z'));
  vt::sign_bundle(new_, key("code"));
  archive_ = vt::archive_of(new_);
  release_ = vt::release_of(archive_, dir_ / "large.tar.gz", key("update"));

  const fs::path mount_point = dir_ / "small";
  fs::create_directory(mount_point);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // The child never returns into the test program: whatever it throws is reported and ends
    // it here.
    try {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("unavailable: unshare");
      auto write_to = [](const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        return static_cast<bool>(out.flush());
      };
      if (!write_to("/proc/self/setgroups", "deny") ||
          !write_to("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_to("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        say("unavailable: id maps");
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("velto-test", mount_point.c_str(), "tmpfs", 0, "size=192k,mode=0700") != 0) {
        say("unavailable: mount");
      }
      const fs::path app = install_old(mount_point);
      // The archive rules alone.
      const fs::path into = mount_point / "unpack";
      fs::create_directory(into);
      int disk = 0;
      const VerifyResult unpacked =
          unpack_update_archive(fixtures::as_bytes(archive_), into, &disk);
      std::string report = unpacked.ok() ? "unpacked" : fmt_verify_error(unpacked.error());
      report += "|" + std::to_string(disk == ENOSPC) + "|";
      fs::remove_all(into);
      // The whole run.
      vt::FakeClock clock;
      ScopedClock scoped(clock);
      UpdaterState state(shell::MenuItem(nullptr, "check-for-updates"),
                         shell::MenuItem(nullptr, "restart-to-update"));
      ::testing::internal::CaptureStderr();
      const UpdateResult r = run_update(inputs(app, false), state, false);
      report += ::testing::internal::GetCapturedStderr() + "|";
      if (r.ok()) {
        report += "an outcome";
      } else {
        report += std::to_string(r.error().kind() == UpdateError::Kind::Storage) + "|" +
                  r.error().text() + "|" + std::to_string(is_transient_update_error(r.error()));
      }
      report += "|" + std::to_string(state.failed_version.lock()->has_value());
      const auto drops = *state.download_drops.lock();
      report += "|" + (drops ? drops->version + " " + std::to_string(drops->count) : "none");
      report += "|" + vt::read_file(app / "Contents/MacOS/velto");
      say(report);
    } catch (const std::exception& e) {
      say(std::string("threw: ") + e.what());
    } catch (...) {
      say("threw");
    }
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (report.starts_with("unavailable")) GTEST_SKIP() << "no mount namespace here: " << report;
  EXPECT_EQ(report,
            "the update could not be checked on this Mac: could not unpack the update: No space "
            "left on device|1|"
            "|1|could not unpack the update: No space left on device|1"
            "|0|0.3.0 1|#!/bin/sh\necho 0.2.0\n");
}

}  // namespace
}  // namespace velto::updater
