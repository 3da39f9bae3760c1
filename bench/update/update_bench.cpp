// A real update, timed step by step: a made-up 0.3.0 bundle (a few thousand files, Info.plist,
// code signature made by minisign), packed with tar and gzip and its archive signed by minisign,
// served with its release document by a local HTTPS server; the update run then takes 0.2.0 to
// it exactly as the program does (the update component over libcurl, the archive rules, the code
// signature, the installation by an exchange of the bundle with every file flushed to the disk,
// the check in place). Prints the time of each step and the whole run, and of the flushes inside
// the installation (timed through the installation's step seam).
//
//   velto_bench_update [--files N] [--mib M] [--runs R]
//
// --mib is the unpacked size of the bundle; the archive is smaller (part of the bundle
// compresses). The work happens in a folder made in the current folder (not /tmp, which may be
// in memory).
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixtures.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/process.h"
#include "bench_archive.h"
#include "minisign_tool.h"
#include "shell/components/update.h"
#include "sign/minisign.h"
#include "updater/archive.h"
#include "updater/code_signature.h"
#include "updater/info_plist.h"
#include "updater/run_steps.h"
#include "updater/state.h"

namespace fs = std::filesystem;
namespace vt = velto::testing;
using velto::Result;
using velto::shell::Release;
using velto::shell::UpdateError;

namespace {

constexpr const char* TEAM = "MRVNT0A1B2";
constexpr const char* BUNDLE_ID = "ai.morvanto.desktop";

double seconds(velto::TimePoint from, velto::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string base64(const std::string& bytes) {
  return velto::encode_base64({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

void write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, mode);
}

bool run_ok(const std::string& program, const std::vector<std::string>& args) {
  auto out = velto::run_process(program, args, {"PATH=/usr/bin:/bin", "LC_ALL=C"});
  if (!out.ok() || !out->exited_with(0)) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 out.ok() ? out->err.c_str() : out.error().text().c_str());
    return false;
  }
  return true;
}

std::string info_plist(const std::string& version) {
  velto::updater::BundleInfo info;
  info.identifier = BUNDLE_ID;
  info.short_version = version;
  info.executable = "velto";
  return velto::updater::write_info_plist(info, "Velto", "10.13");
}

// The 0.3.0 bundle: the made-up files, its Info.plist and executable, and its code signature.
bool make_release_bundle(const velto::bench::ArchiveOptions& opt, const fs::path& app,
                         const vt::MinisignKey& code, uint64_t* unpacked) {
  // Packed only to be laid out here: the fastest level will do.
  const velto::bench::BundleArchive bundle = velto::bench::make_bundle_archive(opt, 1);
  *unpacked = bundle.unpacked;
  fs::create_directories(app);
  if (auto r = velto::updater::unpack_update_archive(velto::fixtures::as_bytes(bundle.gzip), app);
      !r) {
    std::fprintf(stderr, "cannot lay out the bundle: %s\n",
                 velto::updater::fmt_verify_error(r.error()).c_str());
    return false;
  }
  write(app / "Contents/Info.plist", info_plist("0.3.0"));
  write(app / "Contents/MacOS/velto", "#!/bin/sh\necho 0.3.0\n", fs::perms(0755));
  fs::create_directories(app / "Contents/_CodeSignature");
  auto manifest = velto::updater::scan_bundle(app);
  if (!manifest) {
    std::fprintf(stderr, "cannot scan the bundle: %s\n", manifest.error().text().c_str());
    return false;
  }
  write(app / velto::updater::MANIFEST_PATH, velto::updater::write_manifest(*manifest));
  code.sign(app / velto::updater::MANIFEST_PATH,
            velto::updater::code_signature_comment(TEAM, BUNDLE_ID), false,
            app / velto::updater::MANIFEST_SIGNATURE_PATH);
  return true;
}

// The installed 0.2.0 (only its place matters: the run replaces it).
void install_current(const fs::path& app) {
  fs::remove_all(app);
  write(app / "Contents/Info.plist", info_plist("0.2.0"));
  write(app / "Contents/MacOS/velto", "#!/bin/sh\necho 0.2.0\n", fs::perms(0755));
}

// The HTTPS server of the feed and the archive.
class Server {
 public:
  Server(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    server_.Get("/download/mac/update", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(document_, "application/json");
    });
    // Served from the one copy, as a file server sends a file.
    server_.Get("/Velto.app.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(archive_.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(archive_.data() + offset,
                                                   std::min<size_t>(length, 1 << 20));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      velto::sleep_for(std::chrono::milliseconds(10));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  void serve(std::string document, std::string archive) {
    document_ = std::move(document);
    archive_ = std::move(archive);
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::string document_, archive_;
};

// When each of the component's steps began and ended within one run, and what it downloaded
// (the client itself ends with the run).
struct Marks {
  velto::TimePoint feed_start, feed_end, download_start, download_end, install_start, install_end;
  std::vector<uint8_t> data;
};

class TimedClient final : public velto::updater::UpdateClient {
 public:
  TimedClient(velto::shell::Updater updater, Marks& marks)
      : updater_(std::move(updater)), marks_(marks) {}
  Result<std::optional<Release>, UpdateError> check_feed() override {
    marks_.feed_start = velto::now();
    auto r = updater_.check_feed();
    marks_.feed_end = velto::now();
    return r;
  }
  Result<std::vector<uint8_t>, UpdateError> download(const Release& release) override {
    marks_.download_start = velto::now();
    auto r = updater_.download(release);
    marks_.download_end = velto::now();
    if (r.ok()) marks_.data = *r;
    return r;
  }
  Result<void, UpdateError> install(const Release& release, std::span<const uint8_t> data,
                                    const fs::path& bundle, const fs::path& work_dir) override {
    marks_.install_start = velto::now();
    auto r = updater_.install(release, data, bundle, work_dir);
    marks_.install_end = velto::now();
    return r;
  }

 private:
  velto::shell::Updater updater_;
  Marks& marks_;
};

struct Figures {
  double feed = 0, download = 0, signature = 0, before_install = 0, install = 0, flush = 0,
         in_place = 0, total = 0;
};

// When the installation reached each of its steps, through its step seam.
std::map<std::string, velto::TimePoint>& step_times() {
  static std::map<std::string, velto::TimePoint> times;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  velto::bench::ArchiveOptions opt{.files = 3000, .mib = 340, .runs = 3};
  if (!velto::bench::parse_archive_options(argc, argv, opt)) return 2;
  std::string tmpl = (fs::current_path() / "velto-bench-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{work};

  // Keys, certificate, the release.
  const vt::MinisignKey code(work, "code");
  const vt::MinisignKey update(work, "update");
  if (!run_ok("/usr/bin/openssl",
              {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
               (work / "key.pem").string(), "-out", (work / "cert.pem").string(), "-days", "1",
               "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"})) {
    return 1;
  }
  uint64_t unpacked = 0;
  if (!make_release_bundle(opt, work / "release" / "Velto.app", code, &unpacked)) return 1;
  const fs::path archive_file = work / "Velto.app.tar.gz";
  if (!run_ok("/usr/bin/tar",
              {"-C", (work / "release").string(), "--sort=name", "--owner=0", "--group=0",
               "--numeric-owner", "--format=gnu", "-czf", archive_file.string(), "Velto.app"})) {
    return 1;
  }
  const auto signature_file = update.sign(archive_file, "file:Velto.app.tar.gz\tversion:0.3.0");
  const std::string archive = vt::slurp(archive_file);
  const std::string signature = base64(vt::slurp(signature_file));

  Server server(work / "cert.pem", work / "key.pem");
  server.serve(
      nlohmann::json{
          {"version", "0.3.0"}, {"url", server.url("/Velto.app.tar.gz")}, {"signature", signature}}
          .dump(),
      archive);
  const velto::shell::UpdateSettings settings{
      {server.url("/download/mac/update")}, base64(update.public_file()), true};
  const std::string update_key = settings.pubkey;

  std::printf("update benchmark: %zu files, %.1f MiB unpacked, %.1f MiB archive (gzip), %d run%s\n",
              opt.files, static_cast<double>(unpacked) / (1 << 20),
              static_cast<double>(archive.size()) / (1 << 20), opt.runs, opt.runs == 1 ? "" : "s");

  velto::shell::set_install_seams(
      {[](std::string_view step) { step_times()[std::string(step)] = velto::now(); }, nullptr});
  const fs::path installed = work / "Applications" / "Velto.app";
  std::vector<Figures> runs;
  for (int run = 0; run < opt.runs; ++run) {
    install_current(installed);
    ::sync();
    Marks marks;
    velto::updater::RunInputs inputs;
    inputs.make_client = [&](std::chrono::milliseconds timeout)
        -> Result<std::unique_ptr<velto::updater::UpdateClient>, UpdateError> {
      auto updater =
          velto::shell::UpdaterBuilder(settings, velto::SemVer::parse("0.2.0").value())
              .timeout(timeout)
              .ca_file((work / "cert.pem").string())
              .unpacker([](std::span<const uint8_t> a,
                           const fs::path& into) -> Result<void, velto::shell::UnpackError> {
                if (auto r = velto::updater::unpack_update_archive_to_install(a, into); !r) {
                  return velto::shell::UnpackError{velto::updater::fmt_verify_error(r.error())};
                }
                return {};
              })
              .build();
      if (!updater) return updater.error();
      return std::unique_ptr<velto::updater::UpdateClient>(
          std::make_unique<TimedClient>(std::move(*updater), marks));
    };
    inputs.bundle = [&]() -> std::optional<fs::path> { return installed; };
    inputs.os_version = [] { return std::optional<std::string>("12"); };
    inputs.verifier = {TEAM, BUNDLE_ID, base64(code.public_file())};

    // The run touches only the state's failed version and dropped downloads, not its menu items.
    velto::updater::UpdaterState state(velto::shell::MenuItem(nullptr, "check-for-updates"),
                                       velto::shell::MenuItem(nullptr, "restart-to-update"));
    const auto start = velto::now();
    auto result = velto::updater::run_update(inputs, state, true);
    const auto end = velto::now();
    if (!result.ok() || !std::holds_alternative<velto::updater::Installed>(*result)) {
      std::fprintf(stderr, "the update run did not install 0.3.0: %s\n",
                   result.ok() ? "another outcome" : result.error().text().c_str());
      return 1;
    }
    Figures f;
    f.feed = seconds(marks.feed_start, marks.feed_end);
    f.download = seconds(marks.download_start, marks.download_end);
    f.before_install = seconds(marks.download_end, marks.install_start);
    f.install = seconds(marks.install_start, marks.install_end);
    f.in_place = seconds(marks.install_end, end);
    // The flush of the new bundle before the switch and of its folder after it.
    namespace step = velto::shell::install_step;
    const auto& at = step_times();
    auto has = [&](std::string_view name) { return at.count(std::string(name)) > 0; };
    auto time_of = [&](std::string_view name) { return at.at(std::string(name)); };
    const std::string_view switched = has(step::EXCHANGED) ? step::EXCHANGED : step::MOVED_IN;
    if (has(step::UNPACKED) && has(step::FLUSHED) && has(switched) && has(step::PARENT_FLUSHED)) {
      f.flush = seconds(time_of(step::UNPACKED), time_of(step::FLUSHED)) +
                seconds(time_of(switched), time_of(step::PARENT_FLUSHED));
    }
    step_times().clear();
    f.total = seconds(start, end);
    // The signature check alone, on the data the run downloaded.
    const auto sig_start = velto::now();
    auto checked =
        velto::shell::verify_update_signature(marks.data, signature, update_key, true, "0.3.0");
    f.signature = seconds(sig_start, velto::now());
    if (!checked.ok()) {
      std::fprintf(stderr, "the signature check failed: %s\n", checked.error().text().c_str());
      return 1;
    }
    runs.push_back(f);
  }

  auto best = [&](double Figures::*field) {
    double b = runs.front().*field;
    for (const auto& f : runs) b = std::min(b, f.*field);
    return b;
  };
  const double archive_mib = static_cast<double>(archive.size()) / (1 << 20);
  const double unpacked_mib = static_cast<double>(unpacked) / (1 << 20);
  std::printf("best of %d, seconds:\n", opt.runs);
  std::printf("  feed request                         %7.3f\n", best(&Figures::feed));
  std::printf("  download + signature check           %7.3f  (%.0f MiB/s of archive)\n",
              best(&Figures::download), archive_mib / best(&Figures::download));
  std::printf("    of which the signature check       %7.3f  (%.0f MiB/s)\n",
              best(&Figures::signature), archive_mib / best(&Figures::signature));
  std::printf("  unpack + code-signature check        %7.3f  (%.0f MiB/s unpacked)\n",
              best(&Figures::before_install), unpacked_mib / best(&Figures::before_install));
  std::printf("  install (unpack, flush, exchange)    %7.3f\n", best(&Figures::install));
  std::printf("    of which flushing to the disk      %7.3f\n", best(&Figures::flush));
  std::printf("  code-signature check in place        %7.3f\n", best(&Figures::in_place));
  std::printf("  whole update run                     %7.3f\n", best(&Figures::total));
  return 0;
}
