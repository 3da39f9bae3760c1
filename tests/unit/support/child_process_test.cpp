// The child processes of the end-to-end tests and the benchmarks: a tool run for its output, a
// child's log, how it ended, and that stopping it ends its whole process tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "temp_dir.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gone, or a zombie that nobody has reaped yet.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_proc_file(pid, "stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// A run gives its standard output when it exited with 0, and nothing otherwise.
TEST(ChildProcess, RunForOutputGivesTheStandardOutputOfASuccessfulRunOnly) {
  using Argv = std::vector<std::string>;
  const std::pair<Argv, std::optional<std::string>> runs[] = {
      // Found on PATH; standard error is left out.
      {{"sh", "-c", "printf out; printf err >&2"}, "out"},
      {{"/bin/sh", "-c", "printf 'two\\nlines\\n'"}, "two\nlines\n"},
      {{"sh", "-c", "printf out; exit 3"}, std::nullopt},
      {{"sh", "-c", "kill -KILL $$"}, std::nullopt},
      {{"velto-no-such-program-anywhere"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [argv, output] : runs) {
    EXPECT_EQ(run_for_output(argv), output) << (argv.empty() ? "<nothing>" : argv.back());
  }
}

TEST(ChildProcess, ItsLogIsEmptiedOrAppendedToAndItsEndIsTold) {
  TempDir dir;
  const auto log = dir / "child.log";
  std::ofstream(log) << "an earlier run\n";
  {
    ChildProcess child({"sh", "-c", "echo \"out $VELTO_CHILD_VALUE\"; echo err >&2; exit 3"},
                       {"VELTO_CHILD_VALUE=given"}, log);
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.wait_exit(10s));
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.pid(), -1);
    EXPECT_EQ(child.ended_how(), "exit status 3");
  }
  EXPECT_EQ(read_all(log), "out given\nerr\n");
  {
    ChildProcess child({"sh", "-c", "echo more"}, {}, log, ChildProcess::Log::Append);
    EXPECT_TRUE(child.wait_exit(10s));
    EXPECT_EQ(child.ended_how(), "exit status 0");
  }
  EXPECT_EQ(read_all(log), "out given\nerr\nmore\n");

  ChildProcess missing({"/nonexistent/velto-program"}, {}, dir / "missing.log");
  EXPECT_FALSE(missing.started());
  EXPECT_FALSE(missing.running());
  EXPECT_EQ(missing.ended_how(), "not started");
}

// The child starts a grandchild and says its id; stop() ends both, the grandchild although the
// child's end left it to another parent. A child that ignores SIGTERM is killed after the grace.
TEST(ChildProcess, StopEndsTheWholeProcessTree) {
  struct Case {
    const char* what;
    const char* script;
    std::string ended;
  };
  const Case cases[] = {
      {"ends at SIGTERM", "sleep 60 & echo $!; wait", "signal 15"},
      {"ignores SIGTERM", "trap '' TERM; sleep 60 & echo $!; wait", "signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto log = dir / "child.log";
    ChildProcess child({"sh", "-c", c.script}, {}, log);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([&] { return read_all(log).find('\n') != std::string::npos; }));
    const pid_t grandchild = std::stoi(read_all(log));
    const pid_t pid = child.pid();
    const std::vector<pid_t> tree = child.tree();
    EXPECT_EQ(tree.front(), pid);
    EXPECT_NE(std::find(tree.begin(), tree.end(), grandchild), tree.end());
    EXPECT_TRUE(child.running());

    child.stop(300ms);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.ended_how(), c.ended);
    EXPECT_TRUE(eventually([&] { return gone(grandchild); })) << "the grandchild still runs";
    EXPECT_TRUE(child.tree().empty());
    child.stop();  // a second stop does nothing
    EXPECT_EQ(child.ended_how(), c.ended);
  }
}

TEST(ChildProcess, TheEnvironmentGetsAHomeOfItsOwn) {
  TempDir dir;
  const auto home = dir / "home";
  ASSERT_EQ(::setenv("VELTO_CHILD_LEFT_OUT", "x", 1), 0);
  ASSERT_EQ(::setenv("VELTO_CHILD_KEPT", "kept", 1), 0);
  const std::vector<std::string> env = environment_with_home(home, {"VELTO_CHILD_LEFT_OUT"});
  ::unsetenv("VELTO_CHILD_LEFT_OUT");
  ::unsetenv("VELTO_CHILD_KEPT");
  auto has = [&](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("HOME=" + home.string()));
  EXPECT_TRUE(has("XDG_DATA_HOME=" + (home / ".local/share").string()));
  EXPECT_TRUE(has("XDG_CONFIG_HOME=" + (home / ".config").string()));
  EXPECT_TRUE(has("XDG_CACHE_HOME=" + (home / ".cache").string()));
  EXPECT_TRUE(has("XDG_RUNTIME_DIR=" + (home / "runtime").string()));
  EXPECT_TRUE(has("VELTO_CHILD_KEPT=kept"));
  EXPECT_TRUE(std::none_of(env.begin(), env.end(), [](const std::string& e) {
    return e.starts_with("VELTO_CHILD_LEFT_OUT=");
  }));
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) { return e.starts_with("HOME="); }),
            1);
  for (const char* folder : {".local/share", ".config", ".cache", "runtime"}) {
    EXPECT_TRUE(std::filesystem::is_directory(home / folder)) << folder;
  }
  EXPECT_EQ(std::filesystem::status(home / "runtime").permissions(),
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace velto::testing
