// Fuzzes unpack_update_archive. The first input byte picks the form: odd, the rest is tar data
// that the harness compresses itself (so the fuzzer reaches the tar reader); even, the rest is
// the archive as it is. After every run nothing may exist outside the target folder, the target
// folder may hold only files and folders, and a failure must carry one of the known texts.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "archive_fixtures.h"
#include "fuzz_check.h"
#include "updater/archive.h"

namespace fs = std::filesystem;
using velto::updater::VerifyErrorKind;

namespace {

using velto::fuzz::fail;

struct Layout {
  fs::path root;    // everything the harness owns
  fs::path work;    // the private folder, a few levels down so ".." escapes land inside root
  fs::path target;  // work/Velto.app
  fs::path canary;  // a file beside the target that must keep its content
};

const Layout& layout() {
  static const Layout l = [] {
    // A memory file system when there is one: every run creates and removes files.
    const fs::path tmp =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (tmp / "velto-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    Layout out;
    out.root = tmpl;
    out.work = out.root / "a" / "b" / "c" / "work";
    fs::create_directories(out.work);
    out.target = out.work / "Velto.app";
    out.canary = out.work / "canary";
    FILE* f = std::fopen(out.canary.c_str(), "w");
    std::fputs("canary", f);
    std::fclose(f);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(layout().root, ec);
    });
    return out;
  }();
  return l;
}

// The harness's own tree, minus the target folder's content.
void check_outside(const Layout& l) {
  const std::set<fs::path> expected = {l.root / "a", l.root / "a/b", l.root / "a/b/c",
                                       l.work,       l.target,       l.canary};
  for (auto it = fs::recursive_directory_iterator(l.root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == l.target) {
      it.disable_recursion_pending();
      continue;
    }
    if (!expected.count(it->path())) fail("written outside the target: " + it->path().string());
  }
  struct stat st;
  if (::stat(l.canary.c_str(), &st) != 0 || st.st_size != 6) fail("canary changed");
}

void check_target(const Layout& l) {
  for (auto& e : fs::recursive_directory_iterator(l.target)) {
    const auto s = e.symlink_status();
    if (!fs::is_regular_file(s) && !fs::is_directory(s)) {
      fail("something other than a file or folder: " + e.path().string());
    }
    if ((s.permissions() & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit)) !=
        fs::perms::none) {
      fail("special permission bits: " + e.path().string());
    }
  }
}

bool known_text(VerifyErrorKind kind, std::string_view message) {
  static const std::set<std::string_view> rules = {
      "the archive holds more items than an app",
      "the archive is damaged",
      "the archive unpacks to more than an app",
      "the archive holds something other than files and folders",
      "the archive holds a folder with contents of its own",
      "the archive holds a path that leaves the app",
      "the archive holds an entry with no name",
      "the archive does not hold an app",
      "the archive holds more than one item",
      "the archive did not unpack",
      "the archive is empty",
  };
  if (kind == VerifyErrorKind::CouldNotOpen) return rules.count(message) > 0;
  return kind == VerifyErrorKind::CouldNotCheck &&
         message.substr(0, 29) == "could not unpack the update: ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::fuzz::start("unpack", data, size);
  const Layout& l = layout();
  std::error_code ec;
  fs::remove_all(l.target, ec);
  fs::create_directory(l.target);

  std::string archive;
  if (size > 0 && (data[0] & 1)) {
    archive = velto::fixtures::gzip(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), 1);
  } else if (size > 0) {
    archive.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  auto r = velto::updater::unpack_update_archive(velto::fixtures::as_bytes(archive), l.target);
  if (!r.ok() && !known_text(r.error().kind, r.error().message)) {
    fail("unknown failure text: " + r.error().message);
  }
  check_outside(l);
  check_target(l);
  return 0;
}
