// Fuzzes the reader of the code-signature manifest. The input is the manifest's text.
//
// What must hold: an accepted manifest is sorted by path with no path twice, every path's folder
// is listed before it, no path leaves the bundle; and it is written and read back to the same
// entries.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updater/code_signature.h"

using velto::fuzz::fail;
using velto::updater::ManifestEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = velto::updater::parse_manifest(velto::fuzz::start("manifest", data, size));
  if (!manifest) return 0;
  std::set<std::string> folders;
  for (size_t i = 0; i < manifest->size(); ++i) {
    const ManifestEntry& e = (*manifest)[i];
    if (i > 0 && !((*manifest)[i - 1].path < e.path)) fail("not sorted: " + e.path);
    if (e.path.empty() || e.path.front() == '/' || e.path.find('\0') != std::string::npos) {
      fail("a bad path");
    }
    for (size_t start = 0; start <= e.path.size();) {
      const size_t slash = e.path.find('/', start);
      const std::string part = e.path.substr(start, slash - start);
      if (part.empty() || part == "." || part == "..") fail("a path that leaves the bundle");
      if (slash == std::string::npos) break;
      if (!folders.count(e.path.substr(0, slash))) fail("a path whose folder is not listed");
      start = slash + 1;
    }
    if (e.type == ManifestEntry::Type::Folder) folders.insert(e.path);
  }
  const std::string written = velto::updater::write_manifest(*manifest);
  auto again = velto::updater::parse_manifest(written);
  if (!again) fail("the written manifest is not read back: " + again.error().text());
  if (*again != *manifest) fail("the written manifest reads back other entries");
  return 0;
}
