// The update component's updater over real HTTPS (a local server with a certificate made at test
// time) with archives signed by the real minisign tool.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/process.h"
#include "minisign_tool.h"
#include "shell/components/update.h"
#include "sign/minisign.h"
#include "suite_keys.h"
#include "temp_dir.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MinisignKey;
using testing::TempDir;

// Base64 of the raw bytes, the form in which a setting holds the public key and a feed holds the
// signature.
std::string b64(const std::string& s) {
  return velto::encode_base64({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// A bundle of a few files, laid out at `app`.
void lay_out(const fs::path& app, const std::string& version) {
  // Each bundle file holds its version, so a test reads Contents/version to see which bundle ended
  // up in place.
  fs::create_directories(app / "Contents/MacOS");
  std::ofstream(app / "Contents/version") << version;
  std::ofstream(app / "Contents/MacOS/velto") << "#!/bin/sh\necho " << version << "\n";
}

// One answer of the test server: its status, its body and how long to wait before sending it.
struct Route {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// The server's certificate and the signing keys are made once for all the cases.
class Server : public testing::SuiteKeys {
 protected:
  // Runs once before all cases: openssl makes a self-signed certificate for localhost; the
  // subjectAltName entry is there so the name check of the HTTPS client finds localhost in it.
  static void SetUpTestSuite() {
    auto made = run_process(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         (suite_dir() / "key.pem").string(), "-out", (suite_dir() / "cert.pem").string(), "-days",
         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    ASSERT_TRUE(made.ok() && made->exited_with(0)) << "openssl could not make a certificate";
  }
  static const MinisignKey& update_key() { return key("update"); }
  static const MinisignKey& other_key() { return key("other"); }

  void SetUp() override {
    server_ = std::make_unique<httplib::SSLServer>((suite_dir() / "cert.pem").c_str(),
                                                   (suite_dir() / "key.pem").c_str());
    // Every GET comes here; the path's headers are recorded before the route lookup, so even a 404
    // path's request can be inspected.
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Route route;
      {
        std::lock_guard lock(mutex_);
        headers_[req.path] = req.headers;
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
          res.status = 404;
          return;
        }
        route = it->second;
      }
      // The delay runs outside the lock, so a slow route does not hold up route changes or other
      // requests.
      if (route.delay.count()) std::this_thread::sleep_for(route.delay);
      res.status = route.status;
      {
        std::lock_guard lock(mutex_);
        // A Location header is only sent for paths a test put in locations_, for the redirect
        // cases.
        if (auto it = locations_.find(req.path); it != locations_.end()) {
          res.set_header("Location", it->second);
        }
      }
      res.set_content(route.body, "application/octet-stream");
    });
    // The system picks a free port on the loopback address; url() builds addresses from it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 500 times 10 ms, about 5 seconds, for the listening thread before any request is
    // sent.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(10ms);
    // 27 bytes given by length, since the literal holds a zero byte and 0xff.
    archive_ = std::string("gzip bytes of an archive \x00\xff", 27);
    // Each case starts from an archive signed by the update key with version 0.3.0 in its trusted
    // comment.
    set_archive_signature(update_key(), "timestamp:1\tfile:Velto.app.tar.gz\tversion:0.3.0");
  }
  void TearDown() override {
    // stop() ends listen_after_bind, so the join returns; joining first would wait forever.
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string header(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty header map for a path never requested, so such a path reads as "".
    auto it = headers_[path].find(name);
    return it == headers_[path].end() ? "" : it->second;
  }

  void set_archive_signature(const MinisignKey& key, const std::string& comment) {
    const fs::path file = suite_dir() / "archive";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << archive_;
    // signature_ changes here, but a Release already made keeps its old text until a test copies
    // signature_ into it.
    signature_ = b64(testing::slurp(key.sign(file, comment, false, suite_dir() / "archive.sig")));
  }

  // The settings of an updater of 0.2.0 whose feed is `feed_path` on this server.
  UpdateSettings settings(const std::string& feed_path) const {
    // The feed's address, the update key's public key file as Base64, and a flag that stays true
    // in every test.
    return {{url(feed_path)}, b64(update_key().public_file()), true};
  }
  UpdaterBuilder builder(const std::string& feed_path) const {
    // The running version is 0.2.0, so a feed offering 0.3.0 is newer.
    return UpdaterBuilder(settings(feed_path), SemVer::parse("0.2.0").value());
  }

  Updater updater(std::chrono::milliseconds timeout = 30s) {
    auto built = builder("/download/mac/update")
                     .timeout(timeout)
                     .ca_file((suite_dir() / "cert.pem").string())
                     .build();
    EXPECT_TRUE(built.ok());
    return *built;
  }

  std::string release_json(const std::string& version) {
    return nlohmann::json{{"version", version},
                          {"url", url("/Velto.app.tar.gz")},
                          {"signature", signature_},
                          {"minimum_system_version", "12"}}
        .dump();
  }

  // The archive's bytes, as the installation takes them.
  std::span<const uint8_t> archive_data() const {
    return {reinterpret_cast<const uint8_t*>(archive_.data()), archive_.size()};
  }

  // An updater whose unpacker lays out a 0.3.0 bundle, whatever the archive holds.
  Updater bundle_updater() const {
    // The unpacker ignores the data and lays out 0.3.0, so these tests check how the bundle is
    // switched, not how an archive is read.
    return *builder("/u")
                .unpacker([](std::span<const uint8_t>,
                             const fs::path& into) -> Result<void, UnpackError> {
                  lay_out(into, "0.3.0");
                  return {};
                })
                .build();
  }

  // Serves a 0.3.0 feed and takes the offered release; on a failed check the expectation fails and
  // an empty Release is returned.
  Release release() {
    route("/download/mac/update", {200, release_json("0.3.0")});
    auto offered = updater().check_feed();
    EXPECT_TRUE(offered.ok() && offered->has_value());
    return offered.ok() && offered->has_value() ? **offered : Release{};
  }

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, httplib::Headers> headers_;
  // Only the redirect test fills this map, under the lock the server thread also takes.
  std::map<std::string, std::string> locations_;  // Location headers sent with a path's answer
  std::string archive_;
  std::string signature_;
};

TEST_F(Server, FeedOffersOnlyANewerValidRelease) {
  Release r = release();
  EXPECT_EQ(r.version, "0.3.0");
  EXPECT_EQ(r.archive_url, url("/Velto.app.tar.gz"));
  EXPECT_EQ(r.signature, signature_);
  EXPECT_EQ(r.document["minimum_system_version"], "12");
  // The feed request asks that no cache answer it.
  EXPECT_EQ(header("/download/mac/update", "Cache-Control"), "no-cache");

  struct Case {
    const char* name;
    Route feed;
    std::string answer;  // "offered", "nothing" or the error's text
  };
  // A pre-release of 0.2.0 sorts below 0.2.0, so it offers nothing; a 404 fails even when its body
  // holds a valid release.
  const std::vector<Case> cases = {
      {"a leading v", {200, release_json("v0.3.0")}, "offered"},
      {"the running version", {200, release_json("0.2.0")}, "nothing"},
      {"an older version", {200, release_json("0.1.9")}, "nothing"},
      {"a pre-release of the running version", {200, release_json("0.2.0-rc.1")}, "nothing"},
      {"status 404",
       {404, release_json("0.3.0")},
       "Could not fetch a valid release JSON from the remote"},
      {"status 503", {503, ""}, "Could not fetch a valid release JSON from the remote"},
      {"JSON without an archive address",
       {200, R"({"version":"0.3.0","signature":"x"})"},
       "Could not fetch a valid release JSON from the remote"},
      {"archive over plain http",
       {200, R"({"version":"0.3.0","url":"http://localhost/a","signature":"x"})"},
       "Could not fetch a valid release JSON from the remote"},
      {"not a version",
       {200, R"({"version":"three","url":"https://localhost/a","signature":"x"})"},
       "Could not fetch a valid release JSON from the remote"},
      {"not JSON", {200, "<html>maintenance</html>"}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    route("/download/mac/update", c.feed);
    auto got = updater().check_feed();
    // A failed check is either an HTTP error carrying a JSON decode cause or ReleaseNotFound; a
    // successful one offers a release or nothing.
    if (!got) {
      EXPECT_EQ(got.error().text(), c.answer) << c.name;
      if (c.answer == "error decoding response body") {
        ASSERT_EQ(got.error().kind(), UpdateError::Kind::Http) << c.name;
        EXPECT_EQ(got.error().causes().at(0).kind, HttpCause::Kind::JsonDecode) << c.name;
      } else {
        EXPECT_EQ(got.error().kind(), UpdateError::Kind::ReleaseNotFound) << c.name;
      }
    } else {
      EXPECT_EQ(got->has_value() ? "offered" : "nothing", c.answer) << c.name;
    }
  }
}

TEST_F(Server, FeedThatCannotBeReachedIsAClientErrorWithItsCause) {
  // Nothing listens on port 1, so the request fails with a cause of kind Other; the empty public
  // key still lets the builder succeed.
  UpdateSettings settings{{"https://localhost:1/download/mac/update"}, "", true};
  auto updater = UpdaterBuilder(settings, SemVer::parse("0.2.0").value()).build();
  ASSERT_TRUE(updater.ok());
  auto got = updater->check_feed();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), UpdateError::Kind::Http);
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].kind, HttpCause::Kind::Other);

  // An address that is not https is refused before any request.
  settings.endpoints = {"http://localhost/download/mac/update"};
  // An http feed address is refused by build itself, before any request.
  auto refused = UpdaterBuilder(settings, SemVer::parse("0.2.0").value()).build();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().text(),
      "the update feed address is not an https address: http://localhost/download/mac/update");
}

TEST_F(Server, DownloadHandsOverOnlyWhatItsSignatureAccepts) {
  Release r = release();
  route("/Velto.app.tar.gz", {200, archive_});
  auto data = updater().download(r);
  ASSERT_TRUE(data.ok()) << data.error().text();
  EXPECT_EQ(std::string(data->begin(), data->end()), archive_);
  // The download asks for raw bytes, not for JSON.
  EXPECT_EQ(header("/Velto.app.tar.gz", "Accept"), "application/octet-stream");

  struct Case {
    const char* name;
    std::function<void()> prepare;
    UpdateError::Kind kind;
    std::string text;
  };
  // The cases run in order and share r and the archive route: the other-key case puts the true
  // archive back, and the later cases rely on it.
  const std::vector<Case> cases = {
      {"status 404",
       [&] {
         route("/Velto.app.tar.gz", {404, "gone"});
       },
       UpdateError::Kind::Message, "Download request failed with status: 404 Not Found"},
      {"status 503",
       [&] {
         route("/Velto.app.tar.gz", {503, ""});
       },
       UpdateError::Kind::Message, "Download request failed with status: 503 Service Unavailable"},
      {"one byte changed",
       [&] {
         std::string t = archive_;
         t[3] ^= 1;
         route("/Velto.app.tar.gz", {200, t});
       },
       UpdateError::Kind::Signature,
       "the update's signature is not valid: the signature does not match the data"},
      {"signed by another key",
       [&] {
         route("/Velto.app.tar.gz", {200, archive_});
         set_archive_signature(other_key(), "version:0.3.0");
         r.signature = signature_;
       },
       UpdateError::Kind::Signature,
       "the update's signature is not valid: it was signed with another key"},
      {"trusted comment naming another version",
       [&] {
         set_archive_signature(update_key(), "timestamp:1\tversion:0.4.0");
         r.signature = signature_;
       },
       UpdateError::Kind::Signature, "the update's signature is for version 0.4.0, not 0.3.0"},
      {"trusted comment naming no version",
       [&] {
         set_archive_signature(update_key(), "timestamp:1\tfile:Velto.app.tar.gz");
         r.signature = signature_;
       },
       UpdateError::Kind::Signature, "the update's signature names no single version"},
      {"signature not Base64", [&] { r.signature = "not a signature"; },
       UpdateError::Kind::Signature,
       "the update's signature is damaged: the signature is not Base64"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto got = updater().download(r);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    // Only the start of the text is compared, since some errors carry more after it.
    EXPECT_TRUE(got.error().text().starts_with(c.text)) << c.name << ": " << got.error().text();
  }

  // "v" on either side is ignored.
  set_archive_signature(update_key(), "version:v0.3.0");
  r.signature = signature_;
  r.version = "v0.3.0";
  EXPECT_TRUE(updater().download(r).ok());
}

TEST_F(Server, DownloadTimeOutIsAClientError) {
  Release r = release();
  route("/Velto.app.tar.gz", {200, archive_, 1500ms});
  // The release's own timeout, 300 ms, governs the download, not the updater's 30 s; the server
  // waits 1500 ms.
  r.timeout = 300ms;
  auto got = updater().download(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), UpdateError::Kind::Http);
  EXPECT_NE(got.error().causes().at(0).text.find("Timeout"), std::string::npos)
      << got.error().causes().at(0).text;
}

TEST_F(Server, InstallPutsTheNewBundleInPlaceOrLeavesTheOldOne) {
  Release r = release();
  TempDir home;
  const fs::path app = home / "Velto.app";
  fs::create_directories(app / "Contents");
  std::ofstream(app / "Contents/old") << "0.2.0";
  const fs::path work = home / "work";
  fs::create_directory(work);
  auto unpack_ok = [](std::span<const uint8_t>, const fs::path& into) -> Result<void, UnpackError> {
    fs::create_directories(into / "Contents");
    std::ofstream(into / "Contents/new") << "0.3.0";
    return {};
  };
  auto make = [&](ArchiveUnpacker unpacker) { return *builder("/u").unpacker(unpacker).build(); };
  const std::span<const uint8_t> data = archive_data();

  // Refused again at install: the data changed after the download.
  std::string changed = archive_;
  changed[0] ^= 1;
  // install checks the signature again, so data changed after a download is refused and the old
  // bundle stays.
  auto refused = make(unpack_ok).install(
      r, {reinterpret_cast<const uint8_t*>(changed.data()), changed.size()}, app, work);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), UpdateError::Kind::Signature);
  EXPECT_TRUE(fs::exists(app / "Contents/old"));

  // An archive the reader refuses: nothing moves.
  auto broken = make([](std::span<const uint8_t>, const fs::path&) -> Result<void, UnpackError> {
                  return UnpackError{"the archive is damaged"};
                }).install(r, data, app, work);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text(), "the update could not be unpacked: the archive is damaged");
  EXPECT_TRUE(fs::exists(app / "Contents/old"));
  // A failed unpack leaves nothing behind in the work folder.
  EXPECT_TRUE(fs::is_empty(work));

  auto installed = make(unpack_ok).install(r, data, app, work);
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_TRUE(fs::exists(app / "Contents/new"));
  EXPECT_FALSE(fs::exists(app / "Contents/old"));
  // The message is printed only when the folder is not empty.
  EXPECT_TRUE(fs::is_empty(work)) << "the staging folder and the old bundle stay behind";

  // No bundle to move aside.
  auto missing = make(unpack_ok).install(r, data, home / "Gone.app", work);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "could not move the installed app aside: No such file or directory");
}

// Sets the install seams for one scope and puts back the default seams at its end, even when an
// assertion leaves the test early, so later tests run the real steps.
class InstallSeamsReset {
 public:
  explicit InstallSeamsReset(InstallSeams seams) { set_install_seams(seams); }
  ~InstallSeamsReset() { set_install_seams({}); }
};

// The seam lambdas capture nothing, so they write into this static list, which each test clears
// first.
std::vector<std::string>& steps_seen() {
  static std::vector<std::string> steps;
  return steps;
}

// Where the file system cannot exchange two folders (EINVAL, ENOSYS), the installation moves the
// old bundle aside and the new one in, and says so in one line; any other refusal leaves the old
// bundle in place.
TEST_F(Server, InstallFallsBackToTwoRenamesWhereTheExchangeIsRefused) {
  Release r = release();
  const std::span<const uint8_t> data = archive_data();
  const Updater updater = bundle_updater();
  struct Case {
    int refusal;
    bool installs;
    std::string line;
  };
  const std::vector<Case> cases = {
      {EINVAL, true,
       "updater: the file system cannot exchange the app in one step (Invalid argument); moving "
       "the installed app aside first\n"},
      {ENOSYS, true,
       "updater: the file system cannot exchange the app in one step (Function not implemented); "
       "moving the installed app aside first\n"},
      {EXDEV, false, ""},
  };
  // Static for the same reason: the capture-free exchange seam reads the refusal each case sets.
  static int refusal = 0;
  InstallSeamsReset reset({[](std::string_view step) { steps_seen().emplace_back(step); },
                           [](const char*, const char*) { return refusal; }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    TempDir home;
    const fs::path app = home / "Velto.app";
    lay_out(app, "0.2.0");
    const fs::path work = home / "work";
    fs::create_directory(work);
    refusal = c.refusal;
    steps_seen().clear();
    ::testing::internal::CaptureStderr();
    auto installed = updater.install(r, data, app, work);
    // EINVAL and ENOSYS print one line and fall back to two renames; EXDEV prints nothing and
    // fails.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(installed.ok(), c.installs);
    EXPECT_EQ(testing::slurp(app / "Contents/version"), c.installs ? "0.3.0" : "0.2.0");
    EXPECT_TRUE(fs::is_empty(work));
    if (c.installs) {
      EXPECT_EQ(steps_seen(),
                (std::vector<std::string>{"staging made", "unpacked", "flushed", "moved aside",
                                          "moved in", "parent flushed", "marked", "cleaned"}));
    } else {
      EXPECT_EQ(installed.error().text(),
                "could not move the new app into place: Invalid cross-device link");
      EXPECT_EQ(installed.error().kind(), UpdateError::Kind::Install);
    }
  }
}

// On a file system that exchanges (the test's own folder), the switch is one exchange: no line,
// and no step where the bundle's path is empty.
TEST_F(Server, InstallExchangesTheBundleInOneStep) {
  Release r = release();
  const std::span<const uint8_t> data = archive_data();
  const Updater updater = bundle_updater();
  TempDir home;
  const fs::path app = home / "Velto.app";
  lay_out(app, "0.2.0");
  fs::create_directory(home / "work");
  InstallSeamsReset reset(
      {[](std::string_view step) { steps_seen().emplace_back(step); }, nullptr});
  steps_seen().clear();
  ::testing::internal::CaptureStderr();
  auto installed = updater.install(r, data, app, home / "work");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_EQ(testing::slurp(app / "Contents/version"), "0.3.0");
  // "exchanged" is one step where the fallback has "moved aside" and "moved in", so the bundle's
  // path is never empty.
  EXPECT_EQ(steps_seen(),
            (std::vector<std::string>{"staging made", "unpacked", "flushed", "exchanged",
                                      "parent flushed", "marked", "cleaned"}));
  EXPECT_TRUE(fs::is_empty(home / "work"));
}

// An unpacking that the disk refused is a Storage error (tried again later), an archive that
// broke a rule an Install error.
TEST_F(Server, AnUnpackingTheDiskRefusedIsAStorageError) {
  Release r = release();
  const std::span<const uint8_t> data = archive_data();
  TempDir home;
  lay_out(home / "Velto.app", "0.2.0");
  fs::create_directory(home / "work");
  auto full =
      builder("/u")
          .unpacker([](std::span<const uint8_t>, const fs::path&) -> Result<void, UnpackError> {
            // The true flag marks the failure as the disk's, which makes the error kind Storage
            // rather than Install.
            return UnpackError{"could not unpack the update: No space left on device", true};
          })
          .build()
          ->install(r, data, home / "Velto.app", home / "work");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind(), UpdateError::Kind::Storage);
  EXPECT_EQ(full.error().text(),
            "the update could not be unpacked: could not unpack the update: No space left on "
            "device");
  EXPECT_EQ(testing::slurp(home / "Velto.app/Contents/version"), "0.2.0");
  EXPECT_TRUE(fs::is_empty(home / "work"));
  // Lack of space, a full quota and an I/O error count as storage trouble; an existing name or a
  // name too long do not.
  EXPECT_TRUE(is_storage_errno(ENOSPC));
  EXPECT_TRUE(is_storage_errno(EDQUOT));
  EXPECT_TRUE(is_storage_errno(EIO));
  EXPECT_FALSE(is_storage_errno(EEXIST));
  EXPECT_FALSE(is_storage_errno(ENAMETOOLONG));
}

// "version" and "minimum_system_version" of at most 256 bytes; a longer one (up to the 1 MB a
// hostile feed may send) makes the document no release.
TEST(ReleaseDocument, VersionTextsAreBounded) {
  // A null minimum leaves the field out; any other value is written as given.
  auto doc = [](const std::string& version, const nlohmann::json& minimum) {
    nlohmann::json d{{"version", version},
                     {"url", "https://localhost/Velto.app.tar.gz"},
                     {"signature", "c2lnbmF0dXJl"}};
    if (!minimum.is_null()) d["minimum_system_version"] = minimum;
    return d.dump();
  };
  // A valid version of exactly 256 bytes: 0.3.0 with a long pre-release tag.
  const std::string v256 = "0.3.0-" + std::string(250, 'a');
  const std::string v257 = "0.3.0-" + std::string(251, 'a');
  const std::string v1m = "0.3.0-" + std::string(1 << 20, 'a');
  // "15" and 254 spaces make 256 bytes; one more space gives 257 and is refused.
  const std::string m256 = "15" + std::string(254, ' ');
  struct Case {
    std::string version;
    nlohmann::json minimum;
    bool valid;
  };
  const std::vector<Case> cases = {
      {v256, nullptr, true},
      {v257, nullptr, false},
      {v1m, nullptr, false},
      {"0.3.0", m256, true},
      {"0.3.0", m256 + " ", false},
      {"0.3.0", std::string(600 << 10, '1'), false},
      {"0.3.0", nlohmann::json::array({std::string(1 << 20, '1')}), true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_release_document(doc(c.version, c.minimum));
    EXPECT_EQ(parsed.ok(), c.valid) << c.version.size() << " " << c.minimum.dump().size();
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind(), UpdateError::Kind::ReleaseNotFound);
    }
  }
}

TEST_F(Server, AFeedWithAHugeVersionIsNoRelease) {
  // 1 << 19 is 524288 bytes, under the 1048576-byte answer cap, so the check reads the whole
  // document and refuses it for its version's length instead.
  route("/download/mac/update", {200, release_json("0.3.0-" + std::string(1 << 19, 'a'))});
  auto got = updater().check_feed();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), UpdateError::Kind::ReleaseNotFound);
}

// The cause of a failed request reaches the error's full text: a refused redirect to plain
// http, the size cap, a certificate this machine does not trust.
TEST_F(Server, FailedRequestsKeepTheirCause) {
  Release r = release();
  // A 302 whose Location points to plain http; the updater refuses to follow it.
  route("/Velto.app.tar.gz", {302, ""});
  {
    std::lock_guard lock(mutex_);
    locations_["/Velto.app.tar.gz"] = "http://localhost:1/Velto.app.tar.gz";
  }
  auto redirected = updater().download(r);
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error().kind(), UpdateError::Kind::Http);
  EXPECT_NE(redirected.error().full_text().find(
                "the redirect to http://localhost:1/Velto.app.tar.gz was refused"),
            std::string::npos)
      << redirected.error().full_text();

  // (1 << 20) + 1 is 1048577 bytes, one past the cap named in the error.
  route("/download/mac/update", {200, std::string((1 << 20) + 1, ' ')});
  auto big = updater().check_feed();
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().full_text(),
            "the answer of " + url("/download/mac/update") + " is larger than 1048576 bytes");

  auto untrusted = builder("/download/mac/update")
                       .ca_file((suite_dir() / "archive").string())
                       .build()
                       ->check_feed();
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind(), UpdateError::Kind::Http);
  EXPECT_TRUE(untrusted.error().full_text().starts_with("error sending request for url (" +
                                                        url("/download/mac/update") + "): "))
      << untrusted.error().full_text();
  // The full text is longer than the short text because it adds the cause.
  EXPECT_GT(untrusted.error().full_text().size(), untrusted.error().text().size());
}

}  // namespace
}  // namespace velto::shell
