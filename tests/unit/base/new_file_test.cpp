// Files made new for their caller: never over what is there, never through a link, and removed
// only while they are still the file that was made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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
  for (const char* name : {"file", "folder", "link", "dangling"}) {
    SCOPED_TRACE(name);
    auto made = create_new_file(dir / name);
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(made.error().exists);
    EXPECT_EQ(made.error().text(), "File exists");
  }
  EXPECT_EQ(read(dir / "target"), "the user's own");
  EXPECT_EQ(read(dir / "file"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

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
  EXPECT_TRUE(remove_if_unchanged(path, *made));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(remove_if_unchanged(path, *made));

  // Replaced since (as a writer that renames its own file into place does): left alone.
  made = create_new_file(path);
  ASSERT_TRUE(made.ok());
  write(dir / "other", "someone else's");
  fs::rename(dir / "other", path);
  EXPECT_FALSE(remove_if_unchanged(path, *made));
  EXPECT_EQ(read(path), "someone else's");

  // A link put at the path to the very file that was made: neither the link nor the file goes.
  fs::remove(path);
  made = create_new_file(dir / "made");
  ASSERT_TRUE(made.ok());
  fs::create_symlink(dir / "made", path);
  EXPECT_FALSE(remove_if_unchanged(path, *made));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::exists(dir / "made"));
}

}  // namespace
}  // namespace velto
