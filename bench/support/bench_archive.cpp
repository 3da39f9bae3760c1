/*
 * Reads the archive benchmarks' options and builds their test bundle: a tar made by the fixtures,
 * gzip-compressed at the caller's level, with its unpacked size and top folder kept beside it.
 */
#include "bench_archive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive_fixtures.h"

namespace velto::bench {

namespace {

bool read_archive_options(int argc, char** argv, ArchiveOptions& options) {
  // Walks the arguments as key–value pairs; a key without a value leaves argc even, which the
  // final check refuses, e.g. "prog --files" has argc 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    // Zero, negatives and text that strtol reads as 0 are all refused.
    if (value <= 0) return false;
    if (key == "--files") {
      options.files = static_cast<size_t>(value);
    } else if (key == "--mib") {
      options.mib = static_cast<uint64_t>(value);
    } else if (key == "--runs") {
      options.runs = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

bool parse_archive_options(int argc, char** argv, ArchiveOptions& options) {
  if (read_archive_options(argc, argv, options)) return true;
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  std::fprintf(stderr, "usage: %s [--files N] [--mib M] [--runs R]\n", program.c_str());
  return false;
}

BundleArchive make_bundle_archive(const ArchiveOptions& options, int level) {
  fixtures::BundleShape shape;
  shape.files = options.files;
  shape.total_bytes = options.mib << 20;
  BundleArchive archive;
  archive.gzip = fixtures::gzip(fixtures::make_bundle_tar(shape, &archive.unpacked), level);
  archive.top = shape.top;
  return archive;
}

}  // namespace velto::bench
