#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "updater/verify.h"

namespace velto::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// Stand-ins for codesign and PlistBuddy: small scripts that print and exit as the real tools do.
class FakeTools {
 public:
  FakeTools()
      : config_(
            VerifierConfigForTests::with_tools(VerifierConfig("MRVNT0A1B2", "ai.morvanto.desktop"),
                                               dir_ / "codesign", dir_ / "PlistBuddy")) {}

  void codesign(const std::string& body) { write_script(dir_ / "codesign", body); }
  void plistbuddy(const std::string& body) { write_script(dir_ / "PlistBuddy", body); }

  // codesign answers run n with line n of the plan: "signal", "refuse" or "ok".
  void codesign_plan(const std::string& plan) {
    write_file(dir_ / "codesign.plan", plan);
    const std::string d = dir_.path().string();
    codesign("n=0\n[ -f " + d + "/count ] && read n < " + d + "/count\n" +
             "n=$((n+1))\necho $n > " + d + "/count\n" + "act=$(sed -n \"${n}p\" " + d +
             "/codesign.plan)\n" +
             "case \"$act\" in\n"
             "  signal) kill -KILL $$ ;;\n"
             "  refuse) echo 'Velto.app: a sealed resource is missing or invalid' >&2; exit 3 ;;\n"
             "  ok) exit 0 ;;\n"
             "esac\nexit 99\n");
  }
  int codesign_runs() const {
    const std::string n = read_file(dir_ / "count");
    return n.empty() ? 0 : std::stoi(n);
  }

  const VerifierConfig& config() const { return config_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path bundle() const { return dir_ / "Velto.app"; }

 private:
  TempDir dir_;
  VerifierConfig config_;
};

TEST(VerifyError, FullTextsNameTheKind) {
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::CouldNotCheck, "codesign was interrupted"}),
            "the update could not be checked on this Mac: codesign was interrupted");
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::CouldNotOpen, "the archive is empty"}),
            "the update could not be opened for its signature check: the archive is empty");
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::NotARelease, "codesign refused it"}),
            "the update is not a Velto release: codesign refused it");
}

TEST(VerifierConfig, ProductionToolsAndDesignatedRequirement) {
  VerifierConfig config("MRVNT0A1B2", "ai.morvanto.desktop");
  EXPECT_EQ(config.codesign(), "/usr/bin/codesign");
  EXPECT_EQ(config.plistbuddy(), "/usr/libexec/PlistBuddy");
  EXPECT_EQ(config.designated_requirement(),
            "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
            "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
            "leaf[subject.OU] = \"MRVNT0A1B2\" and identifier \"ai.morvanto.desktop\"");
}

TEST(VerifyAppBundle, RunsToolsWithExactArgumentsEmptyEnvironmentAndNullInput) {
  FakeTools tools;
  const std::string d = tools.dir().path().string();
  const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + d +
                             "/$TOOL.args\ncat /proc/$$/environ > " + d +
                             "/$TOOL.env\nreadlink /proc/$$/fd/0 > " + d + "/$TOOL.stdin\n";
  // The scripts set TOOL themselves: nothing comes from the environment.
  tools.codesign("TOOL=codesign\n" + record + "exit 0\n");
  tools.plistbuddy("TOOL=plist\n" + record + "echo 1.4.0\n");

  VerifyResult r = verify_app_bundle(tools.config(), tools.bundle(), "v1.4.0");
  ASSERT_TRUE(r.ok()) << fmt_verify_error(r.error());

  const std::string bundle = tools.bundle().string();
  EXPECT_EQ(read_file(tools.dir() / "codesign.args"), "--verify\n--deep\n--strict\n-R\n" +
                                                          tools.config().designated_requirement() +
                                                          "\n" + bundle + "\n");
  EXPECT_EQ(read_file(tools.dir() / "plist.args"),
            "-c\nPrint :CFBundleShortVersionString\n" + bundle + "/Contents/Info.plist\n");
  for (const char* tool : {"codesign", "plist"}) {
    EXPECT_EQ(read_file(tools.dir() / (std::string(tool) + ".env")), "") << tool;
    EXPECT_EQ(read_file(tools.dir() / (std::string(tool) + ".stdin")), "/dev/null\n") << tool;
  }
}

struct BundleCase {
  const char* name;
  std::string codesign;
  std::string plistbuddy;
  std::string version;
  std::optional<VerifyError> expected;  // none: success
};

TEST(VerifyAppBundle, JudgesSignatureThenVersion) {
  const auto not_release = [](std::string m) {
    return VerifyError{VerifyErrorKind::NotARelease, std::move(m)};
  };
  const auto could_not_check = [](std::string m) {
    return VerifyError{VerifyErrorKind::CouldNotCheck, std::move(m)};
  };
  const std::vector<BundleCase> cases = {
      {"accepted", "echo ignored output\nexit 0\n", "echo 2.1.0\n", "2.1.0", std::nullopt},
      {"leading v on the announced version", "exit 0\n", "printf ' 2.1.0 \\n'\n", "v2.1.0",
       std::nullopt},
      {"two leading v", "exit 0\n", "echo 2.1.0\n", "vv2.1.0", std::nullopt},
      {"refusal on several lines: the last one, trimmed",
       "printf 'Velto.app: valid on disk\\nVelto.app: does not satisfy its designated "
       "Requirement\\n \\t\\342\\200\\203 test-requirement: code failed to satisfy  \\r\\n' >&2\n"
       "exit 3\n",
       "echo 2.1.0\n", "2.1.0", not_release("test-requirement: code failed to satisfy")},
      {"refusal without a final line break", "printf 'one\\ntwo' >&2\nexit 1\n", "echo 2.1.0\n",
       "2.1.0", not_release("two")},
      {"refusal whose last line is empty", "printf 'complaint\\n\\n' >&2\nexit 1\n", "echo 2.1.0\n",
       "2.1.0", not_release("")},
      {"refusal with invalid UTF-8", "printf 'bad \\377 byte\\n' >&2\nexit 1\n", "echo 2.1.0\n",
       "2.1.0", not_release("bad \xEF\xBF\xBD byte")},
      {"refusal with empty error output", "echo only on stdout\nexit 1\n", "echo 2.1.0\n", "2.1.0",
       not_release("codesign refused it")},
      {"codesign killed by a signal", "kill -KILL $$\n", "echo 2.1.0\n", "2.1.0",
       could_not_check("codesign was interrupted")},
      {"version differs", "exit 0\n", "echo 2.1\n", "2.1.0",
       not_release("the app is version 2.1, the update said 2.1.0")},
      {"only the announced version loses its v", "exit 0\n", "echo v2.1.0\n", "v2.1.0",
       not_release("the app is version v2.1.0, the update said 2.1.0")},
      {"no version key", "exit 0\n",
       "echo 'Print: Entry, \":CFBundleShortVersionString\", Does Not Exist' >&2\nexit 1\n",
       "2.1.0", not_release("the app names no version")},
      {"blank version", "exit 0\n", "printf '  \\n'\n", "2.1.0",
       not_release("the app names no version")},
      {"PlistBuddy killed by a signal", "exit 0\n", "kill -TERM $$\n", "2.1.0",
       could_not_check("PlistBuddy was interrupted")},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.codesign(c.codesign);
    tools.plistbuddy(c.plistbuddy);
    VerifyResult r = verify_app_bundle(tools.config(), tools.bundle(), c.version);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      EXPECT_EQ(r.error(), *c.expected) << c.name << ": " << fmt_verify_error(r.error());
    }
  }
}

TEST(VerifyAppBundle, RefusedSignatureDoesNotAskForTheVersion) {
  FakeTools tools;
  tools.codesign("exit 1\n");
  tools.plistbuddy("touch " + (tools.dir() / "plist-ran").string() + "\necho 2.1.0\n");
  VerifyResult r = verify_app_bundle(tools.config(), tools.bundle(), "2.1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(tools.dir() / "plist-ran"));
}

TEST(VerifyAppBundle, ToolThatCannotStartCannotCheck) {
  FakeTools tools;  // no scripts written
  VerifyResult r = verify_app_bundle(tools.config(), tools.bundle(), "2.1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (VerifyError{VerifyErrorKind::CouldNotCheck,
                                    "codesign did not run: No such file or directory"}));

  tools.codesign("exit 0\n");
  r = verify_app_bundle(tools.config(), tools.bundle(), "2.1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (VerifyError{VerifyErrorKind::CouldNotCheck,
                                    "PlistBuddy did not run: No such file or directory"}));
}

struct RetryCase {
  const char* name;
  bool installed;  // verify_installed_app, else verify_with_retries
  std::string plan;
  std::optional<VerifyErrorKind> expected;
  int runs;
  int sleeps;  // each VERIFY_RETRY_DELAY
};

TEST(VerifyRetries, RepeatOnlyWhatTheScheduleAllows) {
  const std::vector<RetryCase> cases = {
      {"accepted at once", false, "ok\n", std::nullopt, 1, 0},
      {"refusal is not repeated", false, "refuse\nok\n", VerifyErrorKind::NotARelease, 1, 0},
      {"interrupted, then accepted", false, "signal\nok\n", std::nullopt, 2, 1},
      {"interrupted, then refused", false, "signal\nrefuse\n", VerifyErrorKind::NotARelease, 2, 1},
      {"interrupted three times", false, "signal\nsignal\nsignal\nok\n",
       VerifyErrorKind::CouldNotCheck, 3, 2},
      {"installed: refused, then accepted 2 s later", true, "refuse\nok\n", std::nullopt, 2, 1},
      {"installed: refused twice", true, "refuse\nrefuse\nok\n", VerifyErrorKind::NotARelease, 2,
       1},
      {"installed: could not check is not repeated again", true, "signal\nsignal\nsignal\nok\n",
       VerifyErrorKind::CouldNotCheck, 3, 2},
      {"installed: at most six runs and five waits", true,
       "signal\nsignal\nrefuse\nsignal\nsignal\nsignal\nok\n", VerifyErrorKind::CouldNotCheck, 6,
       5},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.codesign_plan(c.plan);
    tools.plistbuddy("echo 3.0.0\n");
    FakeClock clock;
    ScopedClock scoped(clock);
    VerifyResult r = c.installed ? verify_installed_app(tools.config(), tools.bundle(), "3.0.0")
                                 : verify_with_retries(tools.config(), tools.bundle(), "3.0.0");
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      EXPECT_EQ(r.error().kind, *c.expected) << c.name << ": " << fmt_verify_error(r.error());
    }
    EXPECT_EQ(tools.codesign_runs(), c.runs) << c.name;
    EXPECT_EQ(clock.sleeps, std::vector<Duration>(static_cast<size_t>(c.sleeps), 2s)) << c.name;
  }
}

TEST(VerifyRetries, InterruptedThreeTimesKeepsTheMessage) {
  FakeTools tools;
  tools.codesign_plan("signal\nsignal\nsignal\n");
  FakeClock clock;
  ScopedClock scoped(clock);
  VerifyResult r = verify_with_retries(tools.config(), tools.bundle(), "1.0.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fmt_verify_error(r.error()),
            "the update could not be checked on this Mac: codesign was interrupted");
}

TEST(PathPresent, FollowsLinksAndRefusesNul) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_symlink(dir / "file", dir / "good-link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_TRUE(path_present(dir.path()));
  EXPECT_TRUE(path_present(dir / "file"));
  EXPECT_TRUE(path_present(dir / "good-link"));
  EXPECT_FALSE(path_present(dir / "missing"));
  EXPECT_FALSE(path_present(dir / "dangling"));
  EXPECT_FALSE(path_present(std::filesystem::path(dir.path().string() + std::string("\0x", 2))));
}

}  // namespace
}  // namespace velto::updater
