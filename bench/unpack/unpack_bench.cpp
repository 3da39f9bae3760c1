// Unpacks a made-up application bundle archive (a few thousand files, about 100 MiB unpacked)
// with unpack_update_archive and with `tar -xzf` in the same run, and prints both speeds and
// their ratio.
//
//   velto_bench_unpack [--files N] [--mib M] [--runs R]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "base/clock.h"
#include "base/process.h"
#include "bench_archive.h"
#include "updater/archive.h"

namespace fs = std::filesystem;

namespace {

// Elapsed seconds from `start` to now, as a double on the velto clock.
double seconds_since(velto::TimePoint start) {
  return std::chrono::duration<double>(velto::now() - start).count();
}

// Counts the entries under `dir`, at any depth, whose status is a regular file. Folders are not
// counted. Two trees with the same count can still differ in content.
size_t count_files(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 3000 files, 100 MiB unpacked and 5 timed rounds. If the options do not parse, the
  // program exits with 2.
  velto::bench::ArchiveOptions opt{.files = 3000, .mib = 100, .runs = 5};
  if (!velto::bench::parse_archive_options(argc, argv, opt)) return 2;

  // gzip's usual level, as tar -z writes it.
  const velto::bench::BundleArchive bundle = velto::bench::make_bundle_archive(opt, 6);
  const std::string& archive = bundle.gzip;
  // Divides by 1 << 20 to get MiB: 104857600 bytes gives 100.0.
  const double unpacked_mib = static_cast<double>(bundle.unpacked) / (1 << 20);

  // mkdtemp rewrites the XXXXXX in place, so it is handed the string's own writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "velto-bench-unpack-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl;
  const fs::path archive_path = work / "update.tar.gz";
  // tar reads the archive from this file, while unpack_update_archive reads the in-memory string.
  // Only tar's timing includes reading the archive.
  std::ofstream(archive_path, std::ios::binary) << archive;

  std::printf("unpack benchmark: %zu files, %.1f MiB unpacked, %.1f MiB gzip\n", opt.files,
              unpacked_mib, static_cast<double>(archive.size()) / (1 << 20));

  std::vector<double> ours, theirs;
  bool ok = true;
  // One untimed round first, then the timed ones, alternating the two.
  for (int run = 0; run <= opt.runs && ok; ++run) {
    const fs::path a = work / "velto" / "Velto.app";
    fs::create_directories(a);
    ::sync();
    auto start = velto::now();
    auto r = velto::updater::unpack_update_archive(velto::fixtures::as_bytes(archive), a);
    const double t_ours = seconds_since(start);
    if (!r.ok()) {
      std::fprintf(stderr, "unpack_update_archive failed: %s\n",
                   velto::updater::fmt_verify_error(r.error()).c_str());
      ok = false;
    }

    const fs::path b = work / "tar";
    fs::create_directories(b);
    ::sync();
    start = velto::now();
    // tar's timing also includes starting the process.
    auto t = velto::run_process("/usr/bin/tar", {"-xzf", archive_path.string(), "-C", b.string()},
                                {"PATH=/usr/bin:/bin", "LC_ALL=C"});
    const double t_tar = seconds_since(start);
    if (!t.ok() || !t->exited_with(0)) {
      std::fprintf(stderr, "tar -xzf failed: %s\n",
                   t.ok() ? t->err.c_str() : t.error().text().c_str());
      ok = false;
    }
    // tar recreates the archive's top folder under b, while ours unpacks its content straight into
    // a. So b / bundle.top is matched against a.
    if (ok && run == 0 && count_files(a) != count_files(b / bundle.top)) {
      std::fprintf(stderr, "the two unpacked trees differ\n");
      ok = false;
    }
    if (run > 0) {
      ours.push_back(t_ours);
      theirs.push_back(t_tar);
    }
    // Both trees are removed, so every round unpacks into empty folders.
    fs::remove_all(work / "velto");
    fs::remove_all(b);
  }
  fs::remove_all(work);
  if (!ok) return 1;

  // Uses the fastest round of each side. Throughput is unpacked MiB over that time: 100 MiB in 0.5
  // s gives 200 MiB/s.
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_tar = *std::min_element(theirs.begin(), theirs.end());
  const double mibps_ours = unpacked_mib / best_ours;
  const double mibps_tar = unpacked_mib / best_tar;
  std::printf("unpack_update_archive: %8.1f MiB/s  (best of %d: %.3f s)\n", mibps_ours, opt.runs,
              best_ours);
  std::printf("tar -xzf:              %8.1f MiB/s  (best of %d: %.3f s)\n", mibps_tar, opt.runs,
              best_tar);
  // A ratio above 1 means unpack_update_archive was faster than tar.
  std::printf("ratio unpack_update_archive / tar -xzf: %.2f\n", mibps_ours / mibps_tar);
  return 0;
}
