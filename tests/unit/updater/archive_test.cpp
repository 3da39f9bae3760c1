/*
 * Tests unpack_update_archive, which takes a gzip-compressed tar archive and writes the contents
 * of its one top-level .app folder into an existing target folder. Each test builds an archive in
 * memory with TarWriter and compresses it. It unpacks the archive into a fresh Workspace, then
 * checks the files, modes and times on disk or the exact VerifyError returned. The cases cover
 * path rules, entry types, damaged or empty input, declared and streamed size caps, the item limit
 * and links planted in the target. detail::unpack_with_limits lets a test shrink the caps so small
 * archives can cross them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "test_support.h"
#include "updater/archive.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;
using fixtures::as_bytes;
using fixtures::gzip;
using fixtures::TarFormat;
using fixtures::TarHeader;
using fixtures::TarWriter;
using testing::read_file;
using testing::TempDir;

// One mebibyte, 1048576 bytes; the shift is done in int, which holds it.
constexpr uint64_t MIB = 1 << 20;

// Expected messages, paired by broken() with the CouldNotOpen kind; tests compare whole errors, so
// each wording must match the unpacker's exactly.
const std::string MORE_ITEMS = "the archive holds more items than an app";
const std::string DAMAGED = "the archive is damaged";
const std::string TOO_BIG = "the archive unpacks to more than an app";
const std::string NOT_FILES = "the archive holds something other than files and folders";
const std::string FOLDER_CONTENTS = "the archive holds a folder with contents of its own";
const std::string LEAVES = "the archive holds a path that leaves the app";
const std::string NO_NAME = "the archive holds an entry with no name";
const std::string NO_APP = "the archive does not hold an app";
const std::string MORE_THAN_ONE = "the archive holds more than one item";
const std::string DID_NOT_UNPACK = "the archive did not unpack";
const std::string EMPTY = "the archive is empty";

// Builds the error expected when an archive breaks one of the rules above; failures raised by the
// file system come back as CouldNotCheck with the system's message instead.
VerifyError broken(const std::string& rule) {
  return {VerifyErrorKind::CouldNotOpen, rule};
}

// The run's layout: a private folder holding the empty target folder "Velto.app".
class Workspace {
 public:
  // dir_ is constructed before this body runs, so the temporary folder already exists when the
  // target is created inside it.
  Workspace() { fs::create_directory(target()); }
  fs::path base() const { return dir_.path(); }
  fs::path target() const { return dir_ / "Velto.app"; }
  VerifyResult unpack(std::string_view archive) const {
    return unpack_update_archive(as_bytes(archive), target());
  }
  // Same run with caps chosen by the test, so size and item limits can be crossed without building
  // huge archives.
  VerifyResult unpack(std::string_view archive, detail::UnpackLimits limits) const {
    return detail::unpack_with_limits(as_bytes(archive), target(), limits);
  }
  // Every path below the target folder, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(target())) {
      // Folders get a trailing slash so the expected sets can tell folders from files.
      out.insert(fs::relative(e.path(), target()).string() + (e.is_directory() ? "/" : ""));
    }
    return out;
  }

 private:
  TempDir dir_;
};

// The valid bundle most cases start from. Its file data adds up to 32 bytes, 21 for Info.plist and
// 11 for the binary, which the size tests rely on. lead goes before every path so cases can add
// "./" or an absolute prefix.
TarWriter good_bundle(const std::string& top = "Velto.app", const std::string& lead = "") {
  TarWriter t;
  t.folder(lead + top + "/")
      .folder(lead + top + "/Contents/")
      .file(lead + top + "/Contents/Info.plist", "<plist>2.1.0</plist>\n", 0644, 1600000000)
      .folder(lead + top + "/Contents/MacOS/")
      .file(lead + top + "/Contents/MacOS/Velto",
            "\x7f"
            "ELF binary",
            0755, 1600000001);
  return t;
}

// end() adds the end-of-archive blocks before compressing; tests that call take() without end()
// get an archive that just stops after its last entry.
std::string gz(TarWriter t) {
  return gzip(t.end().take());
}

TEST(UnpackUpdateArchive, GoodBundleLandsInTheTargetFolder) {
  Workspace ws;
  // The top folder itself is not in the tree: its contents land directly in the target.
  ASSERT_TRUE(ws.unpack(gz(good_bundle())).ok());
  EXPECT_EQ(ws.tree(), (std::set<std::string>{"Contents/", "Contents/Info.plist", "Contents/MacOS/",
                                              "Contents/MacOS/Velto"}));
  EXPECT_EQ(read_file(ws.target() / "Contents/Info.plist"), "<plist>2.1.0</plist>\n");
  EXPECT_EQ(read_file(ws.target() / "Contents/MacOS/Velto"),
            "\x7f"
            "ELF binary");
  struct stat st;
  ASSERT_EQ(::stat((ws.target() / "Contents/MacOS/Velto").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1600000001);
  ASSERT_EQ(::stat((ws.target() / "Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtime, 1600000000);
  // Nothing beside the target folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws.base()), fs::directory_iterator()), 1);
}

TEST(UnpackUpdateArchive, PermissionBitsOnlyAndExactModificationTime) {
  Workspace ws;
  TarWriter t;
  // 06755 asks for set-user-ID and set-group-ID; only the 0755 permission bits may reach the file.
  t.folder("Velto.app/").file("Velto.app/tool", "x", 06755);
  // A pax mtime with a fraction: .25 seconds must arrive as 250000000 nanoseconds, not rounded to
  // whole seconds.
  t.pax({{"mtime", "1600000000.25"}}).file("Velto.app/late", "y", 0600);
  ASSERT_TRUE(ws.unpack(gz(std::move(t))).ok());
  struct stat st;
  ASSERT_EQ(::stat((ws.target() / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-ID or set-group-ID from an archive
  ASSERT_EQ(::stat((ws.target() / "late").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
}

TEST(UnpackUpdateArchive, OtherTopLevelNameAndLongNames) {
  Workspace ws;
  const std::string deep = "Contents/Resources/" + std::string(120, 'n') + "/file.txt";
  const std::string prefixed = "Contents/" + std::string(90, 'p') + "/" + std::string(90, 'q');
  TarWriter t;
  // The top folder is not named Velto.app; its contents still go into the target.
  t.folder("Other.app/");
  // The long name replaces the next header's short name, so "gnu!" must land at the deep path and
  // nothing at "ignored".
  t.gnu_long_name("Other.app/" + deep);
  t.header({.name = "Other.app/ignored", .size = 4}).data("gnu!");
  // A pax path longer than the 100-byte name field likewise replaces the next header's name.
  t.pax({{"path", "Other.app/Contents/pax-" + std::string(150, 'x')}});
  t.header({.name = "Other.app/ignored-too", .size = 4}).data("pax!");
  // A pax path wins over a GNU long name.
  t.gnu_long_name("Other.app/loser");
  t.pax({{"path", "Other.app/winner"}});
  t.header({.name = "Other.app/ignored-3", .size = 1}).data("w");
  // Ten characters of top folder plus 190 make a 200-character path, too long for the name field
  // alone.
  t.file("Other.app/" + prefixed, "ustar prefix");
  t.header({.name = "Other.app/v7", .size = 2, .format = TarFormat::V7}).data("v7");
  // The old GNU header keeps other data where ustar has its prefix.
  t.header({.name = "Other.app/gnu", .prefix = "garbage", .size = 3, .format = TarFormat::Gnu})
      .data("gnu");
  ASSERT_TRUE(ws.unpack(gz(std::move(t))).ok());
  EXPECT_EQ(read_file(ws.target() / deep), "gnu!");
  EXPECT_EQ(read_file(ws.target() / ("Contents/pax-" + std::string(150, 'x'))), "pax!");
  EXPECT_EQ(read_file(ws.target() / "winner"), "w");
  // The overridden GNU name must create nothing.
  EXPECT_FALSE(fs::exists(ws.target() / "loser"));
  EXPECT_EQ(read_file(ws.target() / prefixed), "ustar prefix");
  EXPECT_EQ(read_file(ws.target() / "v7"), "v7");
  EXPECT_EQ(read_file(ws.target() / "gnu"), "gnu");
}

TEST(UnpackUpdateArchive, StopsAtTheFirstEntryOfASecondFolder) {
  Workspace ws;
  TarWriter t;
  // B.app/ is a second top-level folder; A.app's file is already written when it is met, and
  // stays.
  t.folder("A.app/").file("A.app/one", "1").folder("B.app/").file("B.app/two", "2");
  VerifyResult r = ws.unpack(gz(std::move(t)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(MORE_THAN_ONE));
  EXPECT_EQ(ws.tree(), std::set<std::string>{"one"});
}

// One table row: a name for failure messages, a builder run anew for each case, and the expected
// error, or none for success.
struct Case {
  const char* name;
  std::function<std::string()> archive;
  std::optional<VerifyError> expected;  // none: success
};

// Each case gets its own Workspace, so files from one case never affect another. Failures use
// EXPECT and ADD_FAILURE rather than ASSERT, so one bad case does not stop the rest.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Workspace ws;
    VerifyResult r = ws.unpack(c.archive());
    if (!c.expected) {
      // Streamed text is evaluated only when the expectation fails, so r.error() is read only from
      // a failed result.
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      EXPECT_EQ(r.error(), *c.expected) << c.name << ": " << r.error().message;
    }
  }
}

// Appends extra entries after the valid bundle, so each case changes one thing about an otherwise
// good archive.
std::string bundle_with(const std::function<void(TarWriter&)>& add) {
  TarWriter t = good_bundle();
  add(t);
  return gz(std::move(t));
}

TEST(UnpackUpdateArchive, PathRules) {
  // A leading "./" is refused outright, unlike "." segments inside a path, which the later case
  // expects to be dropped.
  run_cases({
      {"paths beginning ./", [] { return gz(good_bundle("Velto.app", "./")); }, broken(LEAVES)},
      {"Velto.app/../x",
       [] { return bundle_with([](TarWriter& t) { t.file("Velto.app/../x", ""); }); },
       broken(LEAVES)},
      {"deeper ..",
       [] { return bundle_with([](TarWriter& t) { t.file("Velto.app/a/../../x", ""); }); },
       broken(LEAVES)},
      {"absolute path", [] { return gz(good_bundle("Velto.app", "/Applications/")); },
       broken(LEAVES)},
      {"only a root", [] { return gz(std::move(TarWriter().folder("/"))); }, broken(LEAVES)},
      {"only .", [] { return gz(std::move(TarWriter().folder("."))); }, broken(LEAVES)},
      {"GNU long name with ..",
       [] {
         return bundle_with([](TarWriter& t) {
           // The 100 'a's make the name need a GNU long-name header; its ".." must still be caught
           // after it replaces the short name.
           t.gnu_long_name("Velto.app/" + std::string(100, 'a') + "/../../../escape");
           // The short name is harmless; only the replacing name escapes.
           t.header({.name = "Velto.app/harmless", .size = 0});
         });
       },
       broken(LEAVES)},
      {"pax path with ..",
       [] {
         return bundle_with([](TarWriter& t) {
           t.pax({{"path", "Velto.app/../../escape"}});
           t.header({.name = "Velto.app/harmless", .size = 0});
         });
       },
       broken(LEAVES)},
      {"inner . and empty path segments are dropped",
       [] {
         // Expected to succeed, so "." and empty segments inside a path are dropped rather than
         // refused.
         return bundle_with([](TarWriter& t) { t.file("Velto.app/./Contents//MacOS/./x/", "x"); });
       },
       std::nullopt},
      {"empty name", [] { return gz(std::move(TarWriter().header({.name = ""}))); },
       broken(NO_NAME)},
      {"only slashes after a good entry",
       [] { return bundle_with([](TarWriter& t) { t.header({.name = ""}); }); }, broken(NO_NAME)},
      {"README first",
       [] {
         TarWriter t;
         // The first entry decides the top folder, so a loose README ahead of the app folder fails
         // the whole archive.
         t.file("README", "read me");
         t.folder("Velto.app/");
         return gz(std::move(t));
       },
       broken(NO_APP)},
      {"a top folder named .app", [] { return gz(good_bundle(".app")); }, broken(NO_APP)},
      {"a top folder named app", [] { return gz(good_bundle("app")); }, broken(NO_APP)},
      {"upper-case extension", [] { return gz(good_bundle("Velto.App")); }, broken(NO_APP)},
      {"extension after app", [] { return gz(good_bundle("Velto.app.zip")); }, broken(NO_APP)},
      {"several dots", [] { return gz(good_bundle("velto.beta.app")); }, std::nullopt},
      {"top folder itself as a file",
       [] { return gz(std::move(TarWriter().file("Velto.app", "x"))); }, broken(DID_NOT_UNPACK)},
      {"the same file twice",
       [] {
         // A second entry for an existing file is refused rather than overwriting it.
         return bundle_with([](TarWriter& t) { t.file("Velto.app/Contents/Info.plist", "again"); });
       },
       broken(DID_NOT_UNPACK)},
      {"a folder entry after its contents",
       [] { return bundle_with([](TarWriter& t) { t.folder("Velto.app/Contents/MacOS"); }); },
       std::nullopt},
      {"a folder where a file stands",
       [] { return bundle_with([](TarWriter& t) { t.folder("Velto.app/Contents/Info.plist/"); }); },
       broken(DID_NOT_UNPACK)},
      {"a file where a parent folder must go",
       [] {
         // Here the system refuses the write, so the kind is CouldNotCheck and the message carries
         // the system's text.
         return bundle_with([](TarWriter& t) { t.file("Velto.app/Contents/Info.plist/x", ""); });
       },
       VerifyError{VerifyErrorKind::CouldNotCheck, "could not unpack the update: Not a directory"}},
      {"a name too long for the system",
       [] {
         // 300 characters in a single path segment.
         return bundle_with([](TarWriter& t) { t.file("Velto.app/" + std::string(300, 'n'), ""); });
       },
       broken(DID_NOT_UNPACK)},
      {"a path too long for the system",
       [] {
         std::string deep = "Velto.app";
         // 40 segments of 121 characters make a path of about 4850 characters; the system is
         // expected to reject it as too long.
         for (int i = 0; i < 40; ++i) deep += "/" + std::string(120, 'd');
         return bundle_with([&](TarWriter& t) { t.file(deep + "/x", ""); });
       },
       VerifyError{VerifyErrorKind::CouldNotCheck,
                   "could not unpack the update: File name too long"}},
  });
}

TEST(UnpackUpdateArchive, TypeAndSizeRules) {
  std::vector<Case> cases = {
      {"symbolic link",
       [] {
         return bundle_with(
             [](TarWriter& t) { t.symlink("Velto.app/Contents/link", "/etc/passwd"); });
       },
       broken(NOT_FILES)},
      {"NUL type flag is a file",
       [] {
         return bundle_with([](TarWriter& t) {
           // A NUL type flag is treated as a regular file.
           t.header({.name = "Velto.app/old", .type = '\0', .size = 1}).data("o");
         });
       },
       std::nullopt},
      {"pax global header is checked, not applied",
       [] {
         return bundle_with([](TarWriter& t) {
           // A global pax header with an escaping path still lets the archive unpack; its keys are
           // not applied to the next entry.
           t.pax({{"path", "../../escape"}}, 'g').file("Velto.app/after-global", "g");
         });
       },
       std::nullopt},
      {"folder with data",
       [] {
         return bundle_with([](TarWriter& t) {
           t.header({.name = "Velto.app/dir/", .type = '5', .size = 3}).data("abc");
         });
       },
       broken(FOLDER_CONTENTS)},
      {"folder with a pax size",
       [] {
         return bundle_with([](TarWriter& t) {
           // The pax size overrides the header's zero size, so the folder carries data.
           t.pax({{"size", "3"}}).header({.name = "Velto.app/dir/", .type = '5'}).data("abc");
         });
       },
       broken(FOLDER_CONTENTS)},
      {"unreadable size field on a file",
       [] {
         return bundle_with([](TarWriter& t) {
           // An octal size field holding a non-digit.
           t.header({.name = "Velto.app/x", .raw_size = std::string("12x4\0", 5)});
         });
       },
       broken(DAMAGED)},
      {"unreadable size field on a link: the type is judged first",
       [] {
         return bundle_with([](TarWriter& t) {
           // Both type and size are bad; NOT_FILES is expected, so the type is judged before the
           // size is read.
           t.header({.name = "Velto.app/x", .type = '2', .raw_size = std::string("zz\0", 3)});
         });
       },
       broken(NOT_FILES)},
      {"unreadable mode field",
       [] {
         return bundle_with([](TarWriter& t) {
           // 9 is not an octal digit; this case expects DID_NOT_UNPACK rather than DAMAGED.
           t.header({.name = "Velto.app/x", .size = 1, .raw_mode = std::string("9999\0", 5)})
               .data("x");
         });
       },
       broken(DID_NOT_UNPACK)},
  };
  // Each type flag in this list must be refused as something other than a file or folder.
  for (char type : {'1', '2', '3', '4', '6', '7', 'D', 'S', 'V'}) {
    cases.push_back({"other type",
                     [type] {
                       return bundle_with([type](TarWriter& t) {
                         t.header({.name = "Velto.app/Contents/odd", .type = type});
                       });
                     },
                     broken(NOT_FILES)});
  }
  run_cases(cases);
}

TEST(UnpackUpdateArchive, DamageAndEmptiness) {
  // Empty input is told apart: no bytes at all is DAMAGED, while a valid gzip stream holding no
  // entries, or a tar of only end blocks, is EMPTY. A missing end, a second gzip member of only
  // end blocks and bytes after the end blocks are all accepted.
  run_cases({
      {"plain tar without gzip", [] { return good_bundle().end().take(); }, broken(DAMAGED)},
      {"random data",
       [] {
         std::string s(4096, '\0');
         uint32_t x = 12345;
         // A fixed seed gives the same bytes on every run.
         for (auto& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
         return s;
       },
       broken(DAMAGED)},
      {"no data at all", [] { return std::string(); }, broken(DAMAGED)},
      {"gzip cut inside a header", [] { return gz(good_bundle()).substr(0, 30); }, broken(DAMAGED)},
      {"tar cut inside a header",
       [] { return gzip(good_bundle().end().take().substr(0, 512 * 2 + 100)); }, broken(DAMAGED)},
      {"tar cut inside the padding after data",
       [] { return gzip(good_bundle().take().substr(0, 512 * 3 + 100)); }, broken(DAMAGED)},
      {"tar cut inside an entry's data",
       [] {
         return bundle_with([](TarWriter& t) {
           // 5000 bytes declared but 1000 present; this case expects DID_NOT_UNPACK rather than
           // DAMAGED.
           t.header({.name = "Velto.app/big", .size = 5000}).raw(std::string(1000, 'b'));
         });
       },
       broken(DID_NOT_UNPACK)},
      {"bad header checksum",
       [] {
         // The header's stored checksum does not match its contents.
         return bundle_with(
             [](TarWriter& t) { t.header({.name = "Velto.app/x", .checksum_error = 1}); });
       },
       broken(DAMAGED)},
      {"bad gzip checksum",
       [] {
         std::string s = gzip(good_bundle().take());  // ends without end blocks: read to the end
         // A gzip stream ends with a 4-byte CRC and a 4-byte length, so size-6 falls inside the
         // CRC; one flipped bit must be caught even though the tar data is intact.
         s[s.size() - 6] ^= 1;
         return s;
       },
       broken(DAMAGED)},
      {"extended header with no entry",
       [] { return bundle_with([](TarWriter& t) {
              // A pax header with no entry after it to apply to.
              t.pax({{"path", "Velto.app/x"}});
            }); },
       broken(DAMAGED)},
      {"malformed pax record",
       [] {
         return bundle_with([](TarWriter& t) {
           // The record's length matches the 9 data bytes, but it holds no key=value pair.
           t.header({.name = "pax", .type = 'x', .size = 9}).data("9 nokey\n\n");
           t.file("Velto.app/x", "");
         });
       },
       broken(DAMAGED)},
      {"pax size that is not a number",
       [] {
         // A pax size must be a whole decimal number.
         return bundle_with([](TarWriter& t) { t.pax({{"size", "12a"}}).file("Velto.app/x", ""); });
       },
       broken(DAMAGED)},
      {"GNU long name longer than any path",
       [] {
         return bundle_with([](TarWriter& t) {
           // A 2 MiB long name, longer than any path could be, is refused as damage.
           t.gnu_long_name("Velto.app/" + std::string(2 * MIB, 'l')).file("Velto.app/x", "");
         });
       },
       broken(DAMAGED)},
      {"empty tar", [] { return gz(TarWriter()); }, broken(EMPTY)},
      {"empty gzip", [] { return gzip(""); }, broken(EMPTY)},
      {"no end-of-archive blocks", [] { return gzip(good_bundle().take()); }, std::nullopt},
      {"two gzip members",
       [] { return gzip(good_bundle().take()) + gzip(TarWriter().end().take()); }, std::nullopt},
      {"garbage after the end of the archive",
       [] { return gz(good_bundle()) + std::string(100, '\x55'); }, std::nullopt},
  });
}

TEST(UnpackUpdateArchive, DeclaredSizesAreCountedBeforeDataIsRead) {
  // The valid bundle already declares 32 bytes, so an entry of max - 32 brings the declared total
  // exactly to the cap.
  constexpr uint64_t max = MAX_UNPACKED_BYTES;
  run_cases({
      {"512 MiB plus one byte, no data present",
       [] {
         return bundle_with([](TarWriter& t) {
           // This one byte lifts the total to the cap plus one, refused before the absent data is
           // looked for.
           t.file("Velto.app/one", "1");
           t.header({.name = "Velto.app/huge", .size = max - 32});
         });
       },
       broken(TOO_BIG)},
      {"exactly 512 MiB passes the size rule (then the data is missing)",
       [] {
         // Total exactly at the cap: the size rule passes and only the absent data fails.
         return bundle_with(
             [](TarWriter& t) { t.header({.name = "Velto.app/huge", .size = max - 32}); });
       },
       broken(DID_NOT_UNPACK)},
      {"sizes that would wrap around",
       [] {
         return bundle_with([](TarWriter& t) {
           // UINT64_MAX in base-256 form; added to the 32 bytes already counted it would wrap to a
           // small number, yet it must still be TOO_BIG.
           t.header({.name = "Velto.app/huge", .size = UINT64_MAX, .base256_size = true});
         });
       },
       broken(TOO_BIG)},
      {"a pax size larger than the header's",
       [] {
         return bundle_with([](TarWriter& t) {
           // The header declares nothing, but the 600 MiB pax size counts.
           t.pax({{"size", std::to_string(600 * MIB)}}).header({.name = "Velto.app/x"});
         });
       },
       broken(TOO_BIG)},
      {"a header size larger than the pax size",
       [] {
         return bundle_with([](TarWriter& t) {
           // The header says 600 MiB and pax says 5; TOO_BIG is still expected.
           t.pax({{"size", "5"}}).header({.name = "Velto.app/x", .size = 600 * MIB}).data("12345");
         });
       },
       broken(TOO_BIG)},
      {"a size beyond 64 bits",
       [] {
         return bundle_with([](TarWriter& t) {
           // A base-256 size needing more than 64 bits is damage, not an oversized file.
           t.header({.name = "Velto.app/x",
                     .raw_size = std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12)});
         });
       },
       broken(DAMAGED)},
  });
}

TEST(UnpackUpdateArchive, StreamCapTellsSizeFromDamage) {
  Workspace ws;
  // 1 KiB of headers is allowed; the third header crosses the cap while being read.
  TarWriter headers;
  // Three 512-byte headers: after the third the stream reaches 1536 bytes, past the 1024-byte cap.
  headers.folder("Velto.app/").file("Velto.app/a", "").file("Velto.app/b", "");
  VerifyResult r = ws.unpack(gz(std::move(headers)), {.max_unpacked_bytes = 1024});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(TOO_BIG));

  // A stream of exactly the cap passes.
  Workspace exact;
  TarWriter fits;
  fits.folder("Velto.app/").file("Velto.app/a", "");
  // take() without end(): two headers, 1024 bytes, exactly the cap.
  r = exact.unpack(gzip(fits.take()), {.max_unpacked_bytes = 1024});
  EXPECT_TRUE(r.ok()) << fmt_verify_error(r.error());

  // The declared sizes fit, the stream does not: an entry's data crosses the cap.
  Workspace ws2;
  TarWriter data;
  // The declared 65536 bytes equal the cap, but the two headers add 1024 more to the stream.
  data.folder("Velto.app/").file("Velto.app/a", std::string(64 * 1024, 'a'));
  r = ws2.unpack(gz(std::move(data)), {.max_unpacked_bytes = 64 * 1024});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(TOO_BIG));
}

TEST(UnpackUpdateArchive, SmallGzipBombStopsAt512MiB) {
  // 520 GNU long-name headers of 1 MiB each: 520 MiB of tar data from about half a MiB of gzip,
  // and nothing is written to disk.
  TarWriter unit;
  // Each unit is a 512-byte header and 1 MiB of one repeated byte, which compresses very well.
  unit.header({.name = "././@LongLink", .type = 'L', .size = MIB, .format = TarFormat::Gnu})
      .data(std::string(MIB, 'a'));
  // 520 units make 520 MiB of tar, past the 512 MiB of the test's name, from under 2 MiB of gzip.
  const std::string bomb = fixtures::gzip_repeated(unit.bytes(), 520);
  ASSERT_LT(bomb.size(), 2 * MIB);
  Workspace ws;
  VerifyResult r = ws.unpack(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(TOO_BIG));
  // Long-name headers write nothing, so the target stays empty.
  EXPECT_TRUE(ws.tree().empty());
}

// Gives files + 1 items: the top folder plus empty files f0, f1 and on.
TarWriter many_files(size_t files) {
  TarWriter t;
  t.folder("Velto.app/");
  for (size_t i = 0; i < files; ++i) t.header({.name = "Velto.app/f" + std::to_string(i)});
  return t;
}

TEST(UnpackUpdateArchive, TwentyThousandItemsAreAccepted) {
  Workspace ws;
  // MAX_ARCHIVE_ITEMS - 1 files plus the folder is exactly the limit; the last file is f19998.
  ASSERT_TRUE(ws.unpack(gz(many_files(MAX_ARCHIVE_ITEMS - 1))).ok());
  EXPECT_TRUE(fs::exists(ws.target() / "f19998"));
}

TEST(UnpackUpdateArchive, TwentyThousandAndFirstItemIsRefused) {
  Workspace ws;
  // One item over: files through f19998 are written before the next header is refused.
  VerifyResult r = ws.unpack(gz(many_files(MAX_ARCHIVE_ITEMS)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(MORE_ITEMS));
  EXPECT_TRUE(fs::exists(ws.target() / "f19998"));
  EXPECT_FALSE(fs::exists(ws.target() / "f19999"));
}

TEST(UnpackUpdateArchive, ItemCountComesBeforeDamage) {
  // An item past the limit that is damage is still one item too many.
  TarWriter t = many_files(2);
  // A fourth 512-byte block of 'x', not a valid header.
  t.raw(std::string(512, 'x'));
  const std::string archive = gzip(t.take());
  Workspace ws;
  // With room for 3 items the bad block is refused as the fourth item; with room for 4 it is read
  // and found damaged.
  VerifyResult r = ws.unpack(archive, {.max_items = 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(MORE_ITEMS));
  Workspace roomier;
  r = roomier.unpack(archive, {.max_items = 4});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(DAMAGED));
}

TEST(UnpackUpdateArchive, NeverFollowsLinksOutOfTheTarget) {
  // The target folder is empty when the run unpacks; links planted in it anyway must not lead
  // the unpacking elsewhere.
  Workspace ws;
  fs::create_directory(ws.base() / "outside");
  // Contents is a link to a folder outside the target.
  fs::create_directory_symlink(ws.base() / "outside", ws.target() / "Contents");
  VerifyResult r = ws.unpack(gz(std::move(TarWriter().file("Velto.app/Contents/Info.plist", "x"))));
  ASSERT_FALSE(r.ok());
  // Only the kind is checked here.
  EXPECT_EQ(r.error().kind, VerifyErrorKind::CouldNotCheck);
  // The valid bundle also meets the link at Contents and must stop there.
  r = ws.unpack(gz(good_bundle()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(DID_NOT_UNPACK));
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(ws.base() / "outside"));

  Workspace ws2;
  testing::write_file(ws2.base() / "secret", "keep");
  fs::create_directory(ws2.target() / "Contents");
  // A link in place of a file: writing Info.plist must not reach secret.
  fs::create_symlink(ws2.base() / "secret", ws2.target() / "Contents/Info.plist");
  r = ws2.unpack(gz(good_bundle()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(DID_NOT_UNPACK));
  EXPECT_EQ(read_file(ws2.base() / "secret"), "keep");

  Workspace ws3;
  fs::create_directory(ws3.base() / "outside");
  fs::create_directory_symlink(ws3.base() / "outside", ws3.target() / "MacOS");
  TarWriter t;
  // A folder entry meeting a linked folder is refused, not taken as the existing folder.
  t.folder("Velto.app/").folder("Velto.app/MacOS/");
  r = ws3.unpack(gz(std::move(t)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken(DID_NOT_UNPACK));
}

TEST(UnpackUpdateArchive, MissingTargetCannotBeChecked) {
  Workspace ws;
  // Without the target the first write fails in the system, giving CouldNotCheck and the system's
  // message.
  fs::remove(ws.target());
  VerifyResult r = ws.unpack(gz(std::move(TarWriter().file("Velto.app/Contents/x", "x"))));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (VerifyError{VerifyErrorKind::CouldNotCheck,
                                    "could not unpack the update: No such file or directory"}));
}

}  // namespace
}  // namespace velto::updater
