// Updates: "Check for Updates…" and its dialogs, the restart offer, an update installed in place
// and the updates that are refused.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e_fixture.h"
#include "releases.h"

namespace velto::e2e {
namespace {

// "Check for Updates…" chosen from the menu bar; each answer comes as a dialog on the window.
TEST_F(E2e, ManualUpdateCheckIsAnsweredByDialogs) {
  script_updates(
      {{"manual", {{"error", "message"}, {"text", "Download request failed with status: 503"}}}});
  const std::string id = open_window("updates", {.exe = VELTO_E2E_SCRIPTED_PROGRAM});
  ASSERT_TRUE(wait_for_report("load"));

  choose_check_for_updates(id);
  answer_dialog("Couldn't check for updates", "Return");
  EXPECT_TRUE(wait_until(5s, [&] {
    return program_->log().find(
               "updater: manual check failed: Download request failed with status: 503") !=
           std::string::npos;
  })) << program_->log();

  // Once answered, the item works again.
  script_updates({{"manual", {{"outcome", "UpToDate"}}}});
  choose_check_for_updates(id);
  answer_dialog("Velto is up to date", "Escape");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// An update installed by a manual check: the page hears `update://ready`, the restart offer's
// "Restart Now" ends the program, and a new process opens with the same frame.
TEST_F(E2e, RestartOfferStartsANewProcessWithTheSameFrame) {
  script_updates({{"manual", {{"outcome", "Installed"}, {"version", NEXT_VERSION}}}});
  const std::string id = open_window("updates", {.exe = VELTO_E2E_SCRIPTED_PROGRAM});
  ASSERT_EQ(wait_for_report("listening").value_or(""), "yes");

  const Geometry frame{160, 120, 1000, 680};
  place_window(id, frame);

  choose_check_for_updates(id);
  ASSERT_TRUE(dialog_comes("Velto " + NEXT_VERSION + " is ready", 15s)) << "no restart offer";
  EXPECT_EQ(wait_for_report("update-ready").value_or(""), "{\"version\":\"" + NEXT_VERSION + "\"}");
  answer_dialog("Velto " + NEXT_VERSION + " is ready", "Return");
  ASSERT_TRUE(program_->wait_exit(20s)) << "Restart Now did not end the program";

  // The new process: not our child; found through its window.
  std::optional<std::string> again;
  ASSERT_TRUE(wait_until(45s, [&] {
    again = find_window("Velto");
    return again && count_reports("load") >= 2;
  })) << "no new process";
  auto pid_text = run_tool({"xdotool", "getwindowpid", *again});
  ASSERT_TRUE(pid_text);
  const pid_t pid = std::stoi(*pid_text);
  EXPECT_NE(pid, 0);
  EXPECT_TRUE(window_gets_frame(*again, frame));
  // The new bundle's page commands are answered: its program found the bundle's own web process
  // extension.
  EXPECT_TRUE(wait_until(30s, [&] { return server_->reports("listening").size() == 2; }));
  EXPECT_EQ(server_->reports("listening"), (std::vector<std::string>{"yes", "yes"}));
  end_restarted(pid);
}

// The packaged VERSION bundle copied into a folder of the user's, as a user installs it.
fs::path install_for_user(const TempHome& home) {
  const fs::path app = home.root() / "Applications" / "Velto.app";
  copy_bundle(packaged_release(VERSION) / "Velto.app", app);
  return app;
}

fs::path executable_of(const fs::path& app) {
  return app / "Contents" / "MacOS" / "velto";
}

// The key id that minisign wrote into the public key's comment line.
std::string key_id(const std::string& name) {
  const std::string pub = read_file(fs::path(VELTO_E2E_KEYS) / (name + ".pub"));
  const std::string prefix = "untrusted comment: minisign public key ";
  if (!pub.starts_with(prefix)) return "?";
  return pub.substr(prefix.size(), pub.find('\n') - prefix.size());
}

bool requested_with_version(const StandIn& server, const std::string& version) {
  for (const auto& r : server.requests()) {
    if (r.path == "/dashboard" && r.user_agent.ends_with("VeltoMac/" + version)) return true;
  }
  return false;
}

// A file of the bundle that is signed and read after its executable.
constexpr const char* SIGNED_FILE = "Contents/Resources/ai.morvanto.desktop.desktop";

// Watches the folder of `app` and, as soon as a new bundle is moved in at its path, appends a
// byte to one of its signed files: someone changing the installed update before it is checked.
class TamperOnArrival {
 public:
  explicit TamperOnArrival(const fs::path& app) : app_(app) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, app.parent_path().c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~TamperOnArrival() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool armed() const { return fd_ >= 0; }
  bool tampered() const { return tampered_; }

 private:
  void watch() {
    alignas(inotify_event) char buf[4096];
    while (!stop_ && !tampered_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && app_.filename() == ev->name) {
          std::ofstream(app_ / SIGNED_FILE, std::ios::app) << "x";
          tampered_ = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  fs::path app_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> tampered_{false};
  std::thread thread_;
};

// VERSION run from the user's folder finds NEXT_VERSION with "Check for Updates…": it is
// downloaded, verified and installed in place of the running bundle, "Restart Now" ends the
// program, and NEXT_VERSION starts from the same path with the frame the window had.
TEST_F(E2e, UpdateFromTheMenuInstallsInPlaceAndRestartsIntoTheNewVersion) {
  const fs::path app = install_for_user(home_);
  server_->set_answer(FEED_PATH, {200, read_file(packaged_release(NEXT_VERSION) / "release.json"),
                                  "application/json"});
  server_->set_answer(ARCHIVE_PATH,
                      {200, read_file(packaged_release(NEXT_VERSION) / "Velto.app.tar.gz")});
  const std::string id = open_window("updates", {.exe = executable_of(app).string()});
  ASSERT_TRUE(wait_for_report("load"));
  EXPECT_TRUE(requested_with_version(*server_, VERSION));
  ASSERT_TRUE(wait_until(15s, [&] { return server_->reports("listening").size() == 1; }));

  const Geometry frame{140, 110, 980, 660};
  place_window(id, frame);

  choose_check_for_updates(id);
  ASSERT_TRUE(dialog_comes("Velto " + NEXT_VERSION + " is ready", 90s)) << "no restart offer";
  // Downloaded once, as an archive; installed where VERSION was, with nothing left beside it.
  EXPECT_EQ(server_->answered(ARCHIVE_PATH), 1u);
  for (const auto& r : server_->requests()) {
    if (r.path == ARCHIVE_PATH) {
      EXPECT_EQ(r.accept, "application/octet-stream");
    }
  }
  EXPECT_NE(read_file(app / "Contents/Info.plist").find("<string>" + NEXT_VERSION + "</string>"),
            std::string::npos);
  EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{"Velto.app"});
  EXPECT_EQ(program_->log().find("updater: " + NEXT_VERSION), std::string::npos) << program_->log();

  answer_dialog("Velto " + NEXT_VERSION + " is ready", "Return");
  ASSERT_TRUE(program_->wait_exit(20s)) << "Restart Now did not end the program";

  // The new process is not our child: found by the version it announces and by its window.
  ASSERT_TRUE(wait_until(45s, [&] { return requested_with_version(*server_, NEXT_VERSION); }))
      << NEXT_VERSION + " did not start";
  std::optional<std::string> again;
  ASSERT_TRUE(wait_until(45s, [&] { return (again = find_window("Velto")).has_value(); }));
  auto pid_text = run_tool({"xdotool", "getwindowpid", *again});
  ASSERT_TRUE(pid_text);
  const pid_t pid = std::stoi(*pid_text);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), executable_of(app));
  EXPECT_TRUE(window_gets_frame(*again, frame));
  // The new bundle's page commands are answered: its program found the bundle's own web process
  // extension.
  EXPECT_TRUE(wait_until(30s, [&] { return server_->reports("listening").size() == 2; }));
  EXPECT_EQ(server_->reports("listening"), (std::vector<std::string>{"yes", "yes"}));
  end_restarted(pid);
}

struct RefusedUpdate {
  std::string name;
  MadeRelease release;
  Answer archive_answer;  // every download of the archive gets this answer
  int checks;             // manual checks, each answered by the same dialog and line
  std::string title;
  std::string line;
};

// One program start, many refused updates, each from "Check for Updates…": each ends with its
// dialog and its line, and the running bundle is left exactly as it was. Last, an update changed
// on the disk right after its installation fails its check in place and is removed.
TEST_F(E2e, RefusedUpdatesEndWithTheirMessageAndLeaveTheRunningBundleAlone) {
  const fs::path app = install_for_user(home_);
  // Until the first routine check (45 s after the start) has asked, the feed offers nothing
  // newer; then every check of this case is a manual one.
  server_->set_answer(
      FEED_PATH, {200, read_file(packaged_release(VERSION) / "release.json"), "application/json"});
  const std::string id = open_window("updates", {.exe = executable_of(app).string()});

  // The releases, made while the program starts.
  ReleaseMaker maker(dir_ / "releases");
  const fs::path packaged = packaged_release(NEXT_VERSION);
  const MadeRelease good{read_file(packaged / "Velto.app.tar.gz"),
                         read_file(packaged / "release.json")};
  MadeRelease tampered = good;
  tampered.archive[tampered.archive.size() / 2] ^= 0x01;
  auto good_archive_copy = [&](const std::string& name) {
    const fs::path to = dir_ / "releases" / name / "Velto.app.tar.gz";
    fs::create_directories(to.parent_path());
    fs::copy_file(packaged / "Velto.app.tar.gz", to, fs::copy_options::overwrite_existing);
    return to;
  };
  const MadeRelease other_key =
      maker.release(good_archive_copy("other-key"), "other", NEXT_VERSION, NEXT_VERSION);
  const MadeRelease other_version =
      maker.release(good_archive_copy("other-version"), "update", NEXT_VERSION, LATER_VERSION);
  fs::path changed = maker.copy_of_next("manifest-other-key");
  maker.sign_manifest(changed, "other");
  const MadeRelease manifest_other_key =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);
  changed = maker.copy_of_next("file-changed");
  ASSERT_TRUE(fs::is_regular_file(changed / SIGNED_FILE));
  std::ofstream(changed / SIGNED_FILE, std::ios::app) << "x";
  const MadeRelease file_changed =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);
  changed = maker.copy_of_next("link");
  fs::create_symlink("../../../../../../../etc", changed / "Contents/Resources/etc");
  const MadeRelease with_link =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);

  const std::string installing = "updater: installing " + NEXT_VERSION + " failed: ";
  const std::string not_installed = "updater: " + NEXT_VERSION + " was not installed: ";
  const std::vector<RefusedUpdate> cases = {
      {"archive changed after signing",
       tampered,
       {200, tampered.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is not valid: the signature does not match the data"},
      {"archive signed by another key",
       other_key,
       {200, other_key.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is not valid: it was signed with another key (key id " +
           key_id("other") + ", expected " + key_id("update") + ")"},
      {"signature names another version",
       other_version,
       {200, other_version.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is for version " + LATER_VERSION + ", not " +
           NEXT_VERSION},
      {"code signature made with another key",
       manifest_other_key,
       {200, manifest_other_key.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed +
           "the update is not a Velto release: the code signature is not valid: it was signed "
           "with another key (key id " +
           key_id("other") + ", expected " + key_id("codesign") + ")"},
      {"file changed after the code signature",
       file_changed,
       {200, file_changed.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed +
           "the update is not a Velto release: Contents/Resources/ai.morvanto.desktop.desktop "
           "was changed after signing"},
      {"archive with a link",
       with_link,
       {200, with_link.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed + "the update could not be opened for its signature check: the archive "
                       "holds something other than files and folders"},
      {"archive not found",
       good,
       {404, "not here", "text/plain"},
       1,
       "Velto " + NEXT_VERSION + " isn't available",
       "updater: " + NEXT_VERSION + " is not available on the store; waiting for the next release"},
      // A manual check starts the count of dropped downloads afresh: each of three is reported
      // as a failed check, none as a download that kept dropping.
      {"archive answered 503 three times",
       good,
       {503, "busy", "text/plain"},
       3,
       "Couldn't check for updates",
       "updater: manual check failed: Download request failed with status: 503 Service "
       "Unavailable"},
  };

  ASSERT_TRUE(wait_until(60s, [&] { return server_->answered(FEED_PATH) >= 1; }))
      << "no routine check";
  settle(1s);  // the routine check ends (nothing newer)
  const std::string before = folder_fingerprint(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_answer(FEED_PATH, {200, c.release.document, "application/json"});
    server_->set_answer(ARCHIVE_PATH, c.archive_answer);
    for (int n = 0; n < c.checks; ++n) {
      choose_check_for_updates(id);
      answer_dialog(c.title, "Return");
    }
    EXPECT_EQ(server_->answered(ARCHIVE_PATH), static_cast<size_t>(c.checks));
    EXPECT_TRUE(wait_until(
        5s, [&] { return count_lines(program_->log(), c.line) == static_cast<size_t>(c.checks); }))
        << "expected " << c.checks << " x " << c.line << "\n"
        << program_->log();
    EXPECT_EQ(folder_fingerprint(app), before);
    EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{"Velto.app"});
  }
  EXPECT_EQ(program_->log().find("times: "), std::string::npos) << program_->log();

  // The genuine release, changed on the disk the moment it is in place: refused there, removed.
  {
    TamperOnArrival tamper(app);
    ASSERT_TRUE(tamper.armed());
    server_->set_answer(FEED_PATH, {200, good.document, "application/json"});
    server_->set_answer(ARCHIVE_PATH, {200, good.archive});
    choose_check_for_updates(id);
    answer_dialog("Velto " + NEXT_VERSION + " was not installed", "Return");
    EXPECT_TRUE(tamper.tampered());
  }
  EXPECT_EQ(
      count_lines(program_->log(),
                  "updater: " + NEXT_VERSION +
                      " failed its check where it was installed (removed: true): "
                      "the update is not a Velto release: "
                      "Contents/Resources/ai.morvanto.desktop.desktop was changed after signing"),
      1u)
      << program_->log();
  EXPECT_FALSE(fs::exists(app));
  EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{});
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

}  // namespace
}  // namespace velto::e2e
