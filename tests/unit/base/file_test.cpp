// Bounded reads of regular files and whole-file replacement through a fresh temporary file.
#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Kind = FileReadError::Kind;
using velto::testing::TempDir;

// Truncates and writes in binary mode, so the file holds exactly `content`; the temporary stream
// is closed at the end of the statement, before any later step reads the file.
void write(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Reads the whole file back byte for byte, so the tests compare exact contents, including what a
// save left behind.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// directory_iterator gives no fixed order, so the names are sorted before a test compares them
// with a fixed list; a leftover temporary file shows up here as an extra name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A bound UNIX socket at `path`; closed (the file stays) when the test ends.
class BoundSocket {
 public:
  // The address is value-initialised and strncpy copies at most one byte less than sun_path holds,
  // so the path stays terminated; bind makes the socket file at the path, and bound_ lets the test
  // assert on that before relying on it.
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Every case reads with a bound of 16 bytes, so "sixteen" sits exactly at the limit and
// "seventeen" is one byte over; the folder, fifo, socket, device and links give each kind of file
// the reader refuses its own case.
TEST(ReadRegularFile, ReadsRegularFilesUpToTheBoundAndRefusesEverythingElse) {
  TempDir dir;
  write(dir / "sixteen", "0123456789abcdef");
  write(dir / "seventeen", "0123456789abcdefg");
  write(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: opening must not wait
  fs::create_symlink(dir / "sixteen", dir / "link-to-file");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  BoundSocket socket(dir / "socket");
  ASSERT_TRUE(socket.bound());

  struct Case {
    const char* name;
    fs::path path;
    FileLinks links;
    std::optional<Kind> refused;  // none: read
    std::string text;             // the content, or the refusal's message
  };
  // The one message shared by every NotRegular case below.
  const std::string refused = "not a regular file";
  // The two "link-to-file" cases show that FileLinks only decides whether a link at the path
  // itself is refused; with Follow the target must still be a regular file, so links to /dev/zero
  // or to the fifo are refused like the device itself.
  const Case cases[] = {
      {"exactly the bound", dir / "sixteen", FileLinks::Refuse, {}, "0123456789abcdef"},
      {"empty", dir / "empty", FileLinks::Refuse, {}, ""},
      {"one byte over", dir / "seventeen", FileLinks::Refuse, Kind::TooLarge,
       "larger than 16 bytes"},
      {"missing", dir / "nothing", FileLinks::Refuse, Kind::Missing, "No such file or directory"},
      {"folder on the way is a file", dir / "sixteen" / "x", FileLinks::Refuse, Kind::Missing,
       "Not a directory"},
      {"folder", dir / "folder", FileLinks::Refuse, Kind::NotRegular, refused},
      {"fifo", dir / "fifo", FileLinks::Refuse, Kind::NotRegular, refused},
      {"socket", dir / "socket", FileLinks::Refuse, Kind::NotRegular, refused},
      {"device", "/dev/zero", FileLinks::Follow, Kind::NotRegular, refused},
      {"link refused", dir / "link-to-file", FileLinks::Refuse, Kind::NotRegular, refused},
      {"link followed", dir / "link-to-file", FileLinks::Follow, {}, "0123456789abcdef"},
      {"link to a device", dir / "link-to-zero", FileLinks::Follow, Kind::NotRegular, refused},
      {"link to a fifo", dir / "link-to-fifo", FileLinks::Follow, Kind::NotRegular, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_regular_file(c.path, 16, c.links);
    if (!c.refused) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.text);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind, *c.refused);
      EXPECT_EQ(got.error().text(), c.text);
      // refused() must be true for TooLarge and NotRegular but false for Missing, so a missing
      // file is told apart from one that exists and was turned down.
      EXPECT_EQ(got.error().refused(), *c.refused != Kind::Missing);
    }
  }
}

// The same file is read twice: with a bound of 64 bytes it must fail as TooLarge, and with 1 << 20
// (1048576) bytes it must succeed and be over 64 bytes, so the bound is enforced on the bytes
// actually read.
TEST(ReadRegularFile, AFileLongerThanItsReportedSizeIsStillBounded) {
  // Files of /proc report the size 0 and hold more: the bound holds for what is read.
  auto small = read_regular_file("/proc/self/status", 64, FileLinks::Follow);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().kind, Kind::TooLarge);
  EXPECT_EQ(small.error().text(), "larger than 64 bytes");

  auto whole = read_regular_file("/proc/self/status", 1 << 20, FileLinks::Follow);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  // rfind with position 0 only finds "Name:" at the very start, so this checks the content begins
  // with it.
  EXPECT_EQ(whole->rfind("Name:", 0), 0u);
  EXPECT_GT(whole->size(), 64u);
}

// replace_file takes the file, the temporary path it writes first, and the new content; afterwards
// only the file may be in the folder.
TEST(ReplaceFile, WritesTheNewContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  write(dir / "state.json", "old");
  ASSERT_TRUE(replace_file(dir / "state.json", dir / "state.json.part", "new content").ok());
  EXPECT_EQ(read(dir / "state.json"), "new content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state.json"});

  // A leftover temporary file of an earlier failed save is replaced, not appended to.
  write(dir / "state.json.part", "a much longer leftover of an earlier save");
  // The leftover is longer than "third", so if the temporary file were written without truncation
  // its tail would follow "third" and the equality below would fail.
  ASSERT_TRUE(replace_file(dir / "state.json", dir / "state.json.part", "third").ok());
  EXPECT_EQ(read(dir / "state.json"), "third");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state.json"});
}

// For each case a link is planted at the temporary path; the save must still succeed, leave a
// plain file, remove the link itself, and neither change the file the link points to nor create
// the one it names.
TEST(ReplaceFile, NeverWritesThroughALinkAtTheTemporaryPath) {
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  write(dir / "elsewhere" / "victim", "precious");
  struct Case {
    const char* name;
    fs::path target;  // where the planted link points
  };
  const Case cases[] = {
      {"link to an existing file", dir / "elsewhere" / "victim"},
      {"dangling link", dir / "elsewhere" / "made-through-the-link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating the link again in the second case only works because the first case's save removed
    // it, which the symlink_status check below also asserts.
    fs::create_symlink(c.target, dir / "frame.json.part");
    ASSERT_TRUE(replace_file(dir / "frame.json", dir / "frame.json.part", "mine").ok());
    EXPECT_EQ(read(dir / "frame.json"), "mine");
    EXPECT_FALSE(fs::is_symlink(dir / "frame.json"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "frame.json.part")));
    EXPECT_EQ(read(dir / "elsewhere" / "victim"), "precious");
    EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"victim"});
  }
}

// The link at the file's own path is replaced by the new file, so the file it pointed to keeps its
// content.
TEST(ReplaceFile, ALinkAtTheFilesPathIsReplacedNotFollowed) {
  TempDir dir;
  write(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "frame.json");
  ASSERT_TRUE(replace_file(dir / "frame.json", dir / "frame.json.part", "mine").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "frame.json"));
  EXPECT_EQ(read(dir / "frame.json"), "mine");
  EXPECT_EQ(read(dir / "victim"), "precious");
}

TEST(ReplaceFile, FailuresLeaveTheOldFileAndGiveTheSystemsText) {
  TempDir dir;
  // The folder is missing.
  auto missing = replace_file(dir / "no" / "f", dir / "no" / "f.part", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  // A folder in the file's place cannot be replaced: the written temporary file stays.
  fs::create_directories(dir / "f" / "inside");
  // The temporary file is written before the rename, and the rename onto a non-empty folder fails,
  // so "f.part" keeps the content.
  auto renamed = replace_file(dir / "f", dir / "f.part", "content");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().text(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "f" / "inside"));
  EXPECT_EQ(read(dir / "f.part"), "content");

  // A folder in the temporary file's place is not removed.
  fs::create_directories(dir / "g.part" / "inside");
  write(dir / "g", "old");
  // Here the failure comes at the temporary path itself, so "g" keeps its old content and the
  // folder in the way is left with what is inside it.
  auto blocked = replace_file(dir / "g", dir / "g.part", "new");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(), "Is a directory");
  EXPECT_EQ(read(dir / "g"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "g.part" / "inside"));
}

TEST(FolderNames, ListsTheFolderWithoutDotsAndLeavesTheDescriptorAsItWas) {
  TempDir dir;
  write(dir / "a", "1");
  write(dir / "b", "2");
  fs::create_directory(dir / "sub");
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Two rounds must give the same names, so a listing does not leave the descriptor at the end of
  // the folder; "." and ".." are never among the names.
  for (int round = 0; round < 2; ++round) {
    auto names = folder_names(fd);
    ASSERT_TRUE(names.ok());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "sub"}));
  }
  // The descriptor is still open and usable after the listings.
  struct stat st;
  EXPECT_EQ(::fstatat(fd, "a", &st, 0), 0);
  ::close(fd);

  const int empty = ::open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  auto none = folder_names(empty);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ::close(empty);

  // The error is the system's errno value: -1 gives EBADF, and a descriptor of a regular file
  // below gives ENOTDIR.
  auto bad = folder_names(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), EBADF);

  // A descriptor of a file, not a folder, cannot be listed.
  const int file = ::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  auto not_folder = folder_names(file);
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error(), ENOTDIR);
  ::close(file);
}

TEST(IsStorageErrno, NamesTheErrorsOfADiskThatCannotTakeAWrite) {
  // The first list holds errors of a full, read-only, failing or over-limit disk; the second,
  // including 0, must not count as storage errors.
  for (int e : {ENOSPC, EDQUOT, EIO, EROFS, EFBIG}) EXPECT_TRUE(is_storage_errno(e)) << e;
  for (int e : {0, EEXIST, ENAMETOOLONG, EACCES, ENOENT}) EXPECT_FALSE(is_storage_errno(e)) << e;
}

}  // namespace
}  // namespace velto
