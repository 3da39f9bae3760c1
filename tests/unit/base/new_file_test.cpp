// Files made new for their caller: never over what is there, never through a link, and removed
// only while they are still the file that was made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/new_file.h"
#include "temp_dir.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// create_new_file returns the FileId of the new file, which must equal the device and inode that
// stat reports for the path.
TEST(NewFile, AnEmptyRegularFileWhereNothingWas) {
  testing::TempDir dir;
  auto made = create_new_file(dir / "report.csv");
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_TRUE(fs::is_regular_file(dir / "report.csv"));
  EXPECT_EQ(fs::file_size(dir / "report.csv"), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "report.csv").c_str(), &st), 0);
  EXPECT_EQ(*made, (FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}

TEST(NewFile, NeverOverWhatIsThereNorThroughALink) {
  testing::TempDir dir;
  write(dir / "target", "the user's own");
  write(dir / "file", "kept");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Each name already holds something different: a regular file, a folder, a link to a file and a
  // link to nowhere; all of them are refused with exists set and the system's "File exists" text.
  for (const char* name : {"file", "folder", "link", "dangling"}) {
    SCOPED_TRACE(name);
    auto made = create_new_file(dir / name);
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(made.error().exists);
    EXPECT_EQ(made.error().text(), "File exists");
  }
  EXPECT_EQ(read(dir / "target"), "the user's own");
  EXPECT_EQ(read(dir / "file"), "kept");
  // The dangling link was not followed, so the file it names was not created and the link itself
  // stays.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  // A missing parent folder is a different failure: exists stays false, so a caller can tell a
  // taken name from a path that cannot be made.
  auto missing = create_new_file(dir / "no-such-folder" / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().exists);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(NewFile, RemovedOnlyWhileItIsStillTheFileThatWasMade) {
  testing::TempDir dir;
  const fs::path path = dir / "download.bin";

  auto made = create_new_file(path);
  ASSERT_TRUE(made.ok());
  // The path still holds the file with the returned id, so it is removed; the second call finds
  // nothing there and returns false.
  EXPECT_TRUE(remove_if_unchanged(path, *made));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(remove_if_unchanged(path, *made));

  // Replaced since (as a writer that renames its own file into place does): left alone.
  made = create_new_file(path);
  ASSERT_TRUE(made.ok());
  write(dir / "other", "someone else's");
  // The rename puts a different inode at the path, so its id no longer matches and the file stays.
  fs::rename(dir / "other", path);
  EXPECT_FALSE(remove_if_unchanged(path, *made));
  EXPECT_EQ(read(path), "someone else's");

  // A link put at the path to the very file that was made: neither the link nor the file goes.
  fs::remove(path);
  made = create_new_file(dir / "made");
  ASSERT_TRUE(made.ok());
  // The link at the path leads to the very file that was made, yet nothing is removed: the link is
  // not followed, so the path is judged as the link itself.
  fs::create_symlink(dir / "made", path);
  EXPECT_FALSE(remove_if_unchanged(path, *made));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::exists(dir / "made"));
}

// The folder a download is written into: the caller's own, mode 0700, new each time.
TEST(PrivateFolder, NewAndTheCallersOwn) {
  testing::TempDir dir;
  // Two calls with the same prefix must give two different folders, both directly inside the given
  // folder.
  auto first = make_private_folder(dir.path(), ".velto-download-");
  auto second = make_private_folder(dir.path(), ".velto-download-");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path());
  EXPECT_TRUE(first->filename().string().starts_with(".velto-download-"));
  // The name is the prefix plus six more characters, and the mode is checked with 07777 so any
  // extra bits such as setuid would also fail the test.
  EXPECT_EQ(first->filename().string().size(), std::string(".velto-download-").size() + 6);
  struct stat st {};
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Removed with what is in it, links included, and never what a link leads to.
  write(dir / "target", "the user's own");
  write(*first / "download", "data");
  // A link inside the private folder leads to a file outside it; removing the folder removes the
  // link but leaves that file's content.
  fs::create_symlink(dir / "target", *first / "download.wkdownload");
  remove_private_folder(*first);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_EQ(read(dir / "target"), "the user's own");

  // The error names the folder it tried to make the new folder in, followed by the system's text.
  auto nowhere = make_private_folder(dir / "no-such-folder", "x-");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().text(), "could not make a private folder in " +
                                        (dir / "no-such-folder").string() +
                                        ": No such file or directory");
}

TEST(MoveIntoReserved, TakesThePlaceOfTheReservedFileAlone) {
  testing::TempDir dir;
  const fs::path reserved = dir / "report.pdf";
  auto made = create_new_file(reserved);
  ASSERT_TRUE(made.ok());
  write(dir / "finished", "the download");
  // The finished file takes the reserved name and is gone from its old place, and the reserved
  // path holds a regular file, not a link.
  ASSERT_TRUE(move_into_reserved(dir / "finished", reserved, *made).ok());
  EXPECT_EQ(read(reserved), "the download");
  EXPECT_FALSE(fs::exists(dir / "finished"));
  EXPECT_FALSE(fs::is_symlink(reserved));
}

TEST(MoveIntoReserved, NeverThroughALinkNorOverAnythingElse) {
  testing::TempDir dir;
  write(dir / "users-file", "the user's own");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // puts something at the reserved name
  };
  const Case cases[] = {
      {"link to the user's file",
       [&](const fs::path& at) { fs::create_symlink(dir / "users-file", at); }},
      {"dangling link",
       [&](const fs::path& at) { fs::create_symlink(dir / "autostart.desktop", at); }},
      {"another file", [&](const fs::path& at) { write(at, "someone else's"); }},
      {"a folder", [&](const fs::path& at) { fs::create_directory(at); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path reserved = dir / ("name-" + std::to_string(++n));
    auto made = create_new_file(reserved);
    ASSERT_TRUE(made.ok());
    // The reserved file lives on elsewhere, so that what is planted cannot get its inode.
    fs::create_hard_link(reserved, dir / ("kept-" + std::to_string(n)));
    // The name is now free while the inode lives on under "kept-N", so whatever is planted next
    // gets a different id from the one that was made.
    fs::remove(reserved);
    c.plant(reserved);
    const fs::path finished = dir / ("finished-" + std::to_string(n));
    write(finished, "the download");
    // Each planted thing differs from the reserved file's id, so the move is refused with the same
    // message whatever was planted.
    Status moved = move_into_reserved(finished, reserved, *made);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), "could not put the download at " + reserved.string() +
                                        ": something else is there now");
    // The download stays where it was; what was planted is untouched.
    EXPECT_EQ(read(finished), "the download");
    EXPECT_EQ(read(dir / "users-file"), "the user's own");
    EXPECT_FALSE(fs::exists(dir / "autostart.desktop"));
  }
  // After the loop every planted thing is still in place: both links, the other file's content and
  // the folder.
  EXPECT_TRUE(fs::is_symlink(dir / "name-1"));
  EXPECT_TRUE(fs::is_symlink(dir / "name-2"));
  EXPECT_EQ(read(dir / "name-3"), "someone else's");
  EXPECT_TRUE(fs::is_directory(dir / "name-4"));
}

TEST(MoveIntoReserved, AReservedFileThatWentLeavesItsNameFree) {
  testing::TempDir dir;
  const fs::path reserved = dir / "report.pdf";
  auto made = create_new_file(reserved);
  ASSERT_TRUE(made.ok());
  fs::remove(reserved);
  write(dir / "finished", "the download");
  // With the reserved file gone and the name free, the move succeeds.
  ASSERT_TRUE(move_into_reserved(dir / "finished", reserved, *made).ok());
  EXPECT_EQ(read(reserved), "the download");
  // Nothing to move: a clear error, nothing made.
  Status none = move_into_reserved(dir / "finished", dir / "other.pdf", *made);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "could not put the download at " + (dir / "other.pdf").string() +
                                     ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "other.pdf"));
}

}  // namespace
}  // namespace velto
