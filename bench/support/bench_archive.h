// Shared by the archive benchmarks (unpack, update): their options and the made-up application
// bundle they work on, packed as a gzip-compressed tar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto::bench {

struct ArchiveOptions {
  size_t files = 0;  // files in the bundle
  uint64_t mib = 0;  // their size in all, in MiB
  int runs = 0;      // timed runs
};

// Reads "--files N", "--mib M" and "--runs R" (each optional, each a positive whole number) into
// `options`, whose values stand for the ones not given. For anything else it prints the usage of
// the program `argv[0]` names and returns false.
bool parse_archive_options(int argc, char** argv, ArchiveOptions& options);

struct BundleArchive {
  std::string gzip;       // the archive
  uint64_t unpacked = 0;  // the sum of its files' sizes
  std::string top;        // the folder that holds everything ("Velto.app")
};

// A made-up bundle of options.files files and options.mib MiB, packed with tar and compressed at
// gzip's `level`.
BundleArchive make_bundle_archive(const ArchiveOptions& options, int level);

}  // namespace velto::bench
