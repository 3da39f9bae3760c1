// Writes seed inputs for velto_fuzz_unpack into the folder given as the only argument: tar data
// behind the byte 0x01, which the harness compresses before unpacking.
#include <cstdio>
#include <string>

#include "archive_fixtures.h"

using velto::fixtures::BundleShape;
using velto::fixtures::TarFormat;
using velto::fixtures::TarWriter;

namespace {

void save(const std::string& dir, const std::string& name, const std::string& tar) {
  const std::string path = dir + "/seed-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(1, f);
  std::fwrite(tar.data(), 1, tar.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velto_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  TarWriter good;
  good.folder("Velto.app/")
      .folder("Velto.app/Contents/")
      .file("Velto.app/Contents/Info.plist", "<plist/>\n")
      .file("Velto.app/Contents/MacOS/Velto", "binary", 0755);
  save(dir, "good", good.end().take());

  TarWriter names;
  names.folder("Other.app/");
  names.gnu_long_name("Other.app/" + std::string(120, 'g'));
  names.header({.name = "x", .size = 2}).data("ab");
  names.pax({{"path", "Other.app/pax"}, {"size", "3"}, {"mtime", "1.5"}});
  names.header({.name = "y", .size = 3}).data("abc");
  names.pax({{"comment", "global"}}, 'g');
  names.header({.name = "Other.app/v7", .format = TarFormat::V7});
  names.symlink("Other.app/link", "../x");
  save(dir, "names", names.end().take());

  BundleShape shape;
  shape.files = 40;
  shape.total_bytes = 8000;
  save(dir, "bundle", velto::fixtures::make_bundle_tar(shape));
  return 0;
}
