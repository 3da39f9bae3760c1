/*
 * Tests the update verifier. It checks a laid-out bundle's code signature: each change to a signed
 * bundle must give one exact refusal. It also checks how the version is read from Info.plist, both
 * retry schedules, path_present, and the manifest's text format. Each bundle case builds a fresh
 * bundle in a TempDir with lay_out_bundle, signs it with a key made once for the suite, and checks
 * it through verify_app_bundle with verifier_for that key. The retry cases replace the real check
 * with a ScriptedJudge and the clock with a FakeClock, so the waits are recorded instead of slept.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "suite_keys.h"
#include "test_support.h"
#include "updater/code_signature.h"
#include "updater/verify.h"

namespace velto::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeClock;
using testing::lay_out_bundle;
using testing::MinisignKey;
using testing::put_file;
using testing::sign_bundle;
using testing::TempDir;
using testing::verifier_for;
using testing::write_file;

// Every refusal caused by a bundle's contents carries the NotARelease kind, so expectations
// compare the whole VerifyError, kind and message together.
VerifyError not_release(std::string m) {
  return {VerifyErrorKind::NotARelease, std::move(m)};
}

// The maker's key and another one, made once for all the cases of this file.
class Keys : public testing::SuiteKeys {
 protected:
  // Both keys come from SuiteKeys by name, so every case in the suite shares the same pair instead
  // of generating keys per case.
  static const MinisignKey& maker() { return key("maker"); }
  static const MinisignKey& other() { return key("other"); }
};

// Each kind adds its own prefix, joined to the message with ": ". For example, CouldNotOpen with
// "the archive is empty" becomes "the update could not be opened for its signature check: the
// archive is empty".
TEST(VerifyError, FullTextsNameTheKind) {
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::CouldNotCheck, "could not read the code signature"}),
            "the update could not be checked on this Mac: could not read the code signature");
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::CouldNotOpen, "the archive is empty"}),
            "the update could not be opened for its signature check: the archive is empty");
  EXPECT_EQ(fmt_verify_error({VerifyErrorKind::NotARelease, "the app has no code signature"}),
            "the update is not a Velto release: the app has no code signature");
}

// One change applied to a bundle just signed by the maker. The change gets both keys, so a case
// can re-sign with either one.
struct SignatureCase {
  const char* name;
  std::function<void(const fs::path& app, const MinisignKey& maker, const MinisignKey& other)>
      change;
  std::optional<std::string> refusal;  // none: accepted
};

// Every case starts from a maker-signed bundle at version 0.3.0 and applies its change. It then
// expects either acceptance or a NotARelease error with exactly the given text.
TEST_F(Keys, CodeSignatureRefusesEveryChangeAndSaysWhat) {
  using K = const MinisignKey&;
  // Key ids are computed from the public key files because the foreign-key refusal embeds both
  // ids, and the case table cannot spell them out in advance.
  const auto id = [](K key) {
    return sign::key_id_hex(sign::parse_public_key(key.public_file())->key_id);
  };
  const std::vector<SignatureCase> cases = {
      {"signed by the maker", [](const fs::path&, K, K) {}, std::nullopt},
      {"a link that stays inside",
       [](const fs::path& app, K maker, K) {
         // The link resolves to Contents/MacOS/velto, inside the bundle. Re-signing records the
         // link in the manifest, so the bundle is accepted.
         fs::create_symlink("../MacOS/velto", app / "Contents/Resources/velto-link");
         sign_bundle(app, maker);
       },
       std::nullopt},
      {"file changed after signing",
       [](const fs::path& app, K, K) {
         // Written without re-signing, so the digest recorded for this file no longer matches its
         // content.
         put_file(app / "Contents/MacOS/velto", "#!/bin/sh\necho evil\n", fs::perms(0755));
       },
       "Contents/MacOS/velto was changed after signing"},
      {"signed file removed",
       [](const fs::path& app, K, K) { fs::remove(app / "Contents/Resources/velto.png"); },
       "a signed file is missing: Contents/Resources/velto.png"},
      {"extra file", [](const fs::path& app, K, K) { put_file(app / "Contents/MacOS/extra", "x"); },
       "a file is not covered by the code signature: Contents/MacOS/extra"},
      {"extra empty folder",
       [](const fs::path& app, K, K) { fs::create_directory(app / "Contents/Plugins"); },
       "a file is not covered by the code signature: Contents/Plugins"},
      {"extra file beside the signature",
       [](const fs::path& app, K, K) { put_file(app / "Contents/_CodeSignature/more", "x"); },
       "a file is not covered by the code signature: Contents/_CodeSignature/more"},
      {"mode changed",
       [](const fs::path& app, K, K) {
         // The refusal prints modes as octal digits: the current 777 first, then the 755 the
         // manifest recorded.
         fs::permissions(app / "Contents/MacOS/velto", fs::perms(0777));
       },
       "the mode of Contents/MacOS/velto was changed after signing (777, signed 755)"},
      {"file replaced by a link",
       [](const fs::path& app, K, K) {
         fs::remove(app / "Contents/Resources/velto.png");
         // The path stays the same but its kind changes from file to link, and the refusal names
         // that kind change rather than a content mismatch.
         fs::create_symlink("/etc/passwd", app / "Contents/Resources/velto.png");
       },
       "Contents/Resources/velto.png is a link but was signed as a file"},
      {"signed link leaving the app",
       [](const fs::path& app, K maker, K) {
         // Going three levels up from Contents/Resources reaches the folder that holds Velto.app,
         // so even a signed link is refused.
         fs::create_symlink("../../../outside", app / "Contents/Resources/out");
         sign_bundle(app, maker);
       },
       "the link Contents/Resources/out leads out of the app"},
      {"signed absolute link",
       [](const fs::path& app, K maker, K) {
         // An absolute target counts as leaving the app even when the link is in the signed
         // manifest.
         fs::create_symlink("/usr/bin/env", app / "Contents/Resources/env");
         sign_bundle(app, maker);
       },
       "the link Contents/Resources/env leads out of the app"},
      {"signed link climbing through another link",
       [](const fs::path& app, K maker, K) {
         // up -> the bundle's root, which lies inside; up/../.. climbs out of it.
         fs::create_symlink("..", app / "Contents/up");
         // Read as text, Contents/up/../.. comes back to Velto.app, which is inside. Only when up
         // is followed as a link does the path climb past the bundle, so the verifier must resolve
         // links step by step.
         fs::create_symlink("up/../..", app / "Contents/escape");
         sign_bundle(app, maker);
       },
       "the link Contents/escape leads out of the app"},
      {"a pipe in the bundle",
       [](const fs::path& app, K, K) { ::mkfifo((app / "Contents/Resources/pipe").c_str(), 0644); },
       "the app holds something other than files, folders and links: Contents/Resources/pipe"},
      {"a name with a line break is shown escaped",
       [](const fs::path& app, K, K) { put_file(app / "Contents/a\nupdater: forged", "x"); },
       "a file is not covered by the code signature: Contents/a%0Aupdater:%20forged"},
      {"manifest signed by another key",
       [](const fs::path& app, K, K other) { sign_bundle(app, other); },
       "the code signature is not valid: it was signed with another key (key id {other}, "
       "expected {maker})"},
      {"manifest changed after signing",
       [](const fs::path& app, K, K) {
         // Appending a line changes the signed manifest bytes without a new signature, so the
         // signature check fails before any file is compared.
         std::ofstream(app / MANIFEST_PATH, std::ios::app) << "d Contents/Extra\n";
       },
       "the code signature is not valid: the signature does not match the data"},
      {"another team",
       [](const fs::path& app, K maker, K) { sign_bundle(app, maker, "OTHERTEAM1"); },
       "the app was signed by team OTHERTEAM1, not MRVNT0A1B2"},
      {"another identifier",
       [](const fs::path& app, K maker, K) {
         // The team and identifier arguments are now the expected team with a different
         // identifier, so only the identifier check can refuse.
         sign_bundle(app, maker, "MRVNT0A1B2", "ai.morvanto.velto");
       },
       "the app was signed as ai.morvanto.velto, not ai.morvanto.desktop"},
      {"no signature", [](const fs::path& app, K, K) { fs::remove(app / MANIFEST_SIGNATURE_PATH); },
       "the app has no code signature"},
      {"manifest is a link to a signed copy elsewhere",
       [](const fs::path& app, K, K) {
         // MANIFEST_PATH sits two folders deep inside Velto.app, so the link's three steps up
         // reach the TempDir, where the moved, validly signed copy lies. Reading the manifest
         // through a link must count as no signature.
         fs::rename(app / MANIFEST_PATH, app / ".." / "manifest-copy");
         fs::create_symlink("../../../manifest-copy", app / MANIFEST_PATH);
       },
       "the app has no code signature"},
      {"manifest is a pipe (refused without waiting for a writer)",
       [](const fs::path& app, K, K) {
         // A plain open of a FIFO would block until a writer appears. The case requires an
         // immediate refusal instead.
         fs::remove(app / MANIFEST_PATH);
         ::mkfifo((app / MANIFEST_PATH).c_str(), 0644);
       },
       "the app has no code signature"},
      {"manifest larger than 16 MiB",
       [](const fs::path& app, K, K) {
         // 16u << 20 is 16,777,216 bytes (16 MiB). One byte more must exceed the size limit.
         write_file(app / MANIFEST_PATH, std::string((16u << 20) + 1, 'x'));
       },
       "the code signature is too large"},
      {"damaged signature",
       [](const fs::path& app, K, K) { write_file(app / MANIFEST_SIGNATURE_PATH, "junk\n"); },
       "the code signature is damaged: the signature does not have 4 lines"},
  };
  // A fresh TempDir per case, so no change leaks into the next case.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path app = dir / "Velto.app";
    lay_out_bundle(app, "0.3.0");
    sign_bundle(app, maker());
    c.change(app, maker(), other());
    // The announced version matches the one laid out, so only the case's change can cause a
    // refusal.
    VerifyResult r = verify_app_bundle(verifier_for(maker()), app, "0.3.0");
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
      continue;
    }
    std::string want = *c.refusal;
    // Replaces the placeholders with real key ids. Only the foreign-key case contains them; the
    // other texts pass through unchanged. Each placeholder is replaced at its first occurrence
    // only.
    for (auto [from, to] : {std::pair{std::string("{other}"), id(other())},
                            std::pair{std::string("{maker}"), id(maker())}}) {
      if (auto at = want.find(from); at != std::string::npos) want.replace(at, from.size(), to);
    }
    ASSERT_FALSE(r.ok()) << c.name << ": accepted";
    EXPECT_EQ(r.error(), not_release(want)) << c.name;
  }
}

TEST_F(Keys, BuildWithoutAUsableKeyCannotCheck) {
  TempDir dir;
  lay_out_bundle(dir / "Velto.app", "0.3.0");
  sign_bundle(dir / "Velto.app", maker());
  VerifierConfig config = verifier_for(maker());
  // A key text that does not parse makes checking impossible. This is reported as CouldNotCheck,
  // not as a refusal of the update.
  config.public_key = "bm90IGEga2V5Cg==";
  VerifyResult r = verify_app_bundle(config, dir / "Velto.app", "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VerifyErrorKind::CouldNotCheck);
  EXPECT_EQ(r.error().message,
            "the code-signing key of this build is not usable: the public key does not have 2 "
            "lines");
}

struct VersionCase {
  const char* name;
  std::string plist;  // written as Contents/Info.plist before signing
  std::string announced;
  std::optional<std::string> refusal;
};

// Writes a real Info.plist with the suite's bundle id. The optional version is passed straight
// into BundleInfo, so nullopt serves the case without a version key.
std::string plist_with_version(const std::optional<std::string>& version) {
  BundleInfo info;
  info.identifier = testing::BUNDLE_ID;
  info.short_version = version;
  info.executable = "velto";
  return write_info_plist(info, "Velto", "10.13");
}

// As the cases show, leading v's are stripped only from the announced version, and surrounding
// white space only from the bundle's. The version is read from XML and binary property lists
// alike, and any unreadable or non-string value means no version.
TEST_F(Keys, VersionComesFromInfoPlist) {
  // The same keys in the binary form, as libplist writes it.
  std::string binary_plist;
  {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.1.0"));
    char* bin = nullptr;
    uint32_t len = 0;
    // libplist allocates the serialized bytes, so they are copied into the string and released
    // with plist_to_bin_free.
    plist_to_bin(dict, &bin, &len);
    binary_plist.assign(bin, len);
    plist_to_bin_free(bin);
    plist_free(dict);
  }
  // Confirms the bytes carry the binary-plist magic, so this case exercises the binary reader
  // rather than the XML one.
  ASSERT_TRUE(binary_plist.starts_with("bplist00"));
  const std::vector<VersionCase> cases = {
      {"same version", plist_with_version("2.1.0"), "2.1.0", std::nullopt},
      {"announced with a leading v", plist_with_version("2.1.0"), "v2.1.0", std::nullopt},
      {"announced with two leading v", plist_with_version("2.1.0"), "vv2.1.0", std::nullopt},
      {"white space around the bundle's version", plist_with_version(" 2.1.0\n"), "2.1.0",
       std::nullopt},
      {"binary property list", binary_plist, "2.1.0", std::nullopt},
      {"version differs", plist_with_version("2.1"), "2.1.0",
       "the app is version 2.1, the update said 2.1.0"},
      {"only the announced version loses its v", plist_with_version("v2.1.0"), "v2.1.0",
       "the app is version v2.1.0, the update said 2.1.0"},
      {"no version key", plist_with_version(std::nullopt), "2.1.0", "the app names no version"},
      {"blank version", plist_with_version("  "), "2.1.0", "the app names no version"},
      {"not a property list", "CFBundleShortVersionString=2.1.0\n", "2.1.0",
       "the app names no version"},
      {"version is not a string",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString"
       "</key><integer>2</integer></dict></plist>",
       "2", "the app names no version"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path app = dir / "Velto.app";
    // The laid-out version is overwritten by the case's own Info.plist, which is written before
    // signing so the manifest covers it.
    lay_out_bundle(app, "unused");
    write_file(app / "Contents/Info.plist", c.plist);
    sign_bundle(app, maker());
    VerifyResult r = verify_app_bundle(verifier_for(maker()), app, c.announced);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      EXPECT_EQ(r.error(), not_release(*c.refusal)) << c.name;
    }
  }
  // A bundle without Info.plist at all.
  TempDir dir;
  lay_out_bundle(dir / "Velto.app", "2.1.0");
  fs::remove(dir / "Velto.app/Contents/Info.plist");
  sign_bundle(dir / "Velto.app", maker());
  VerifyResult r = verify_app_bundle(verifier_for(maker()), dir / "Velto.app", "2.1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), not_release("the app names no version"));
}

// A judge that answers run n with line n of the plan: "busy" (could not check), "refuse", "ok".
class ScriptedJudge {
 public:
  // getline drops the final newline, so "busy\nok\n" gives two plan entries and no empty third
  // one.
  explicit ScriptedJudge(const std::string& plan) {
    std::istringstream in(plan);
    for (std::string line; std::getline(in, line);) plan_.push_back(line);
  }
  std::function<VerifyResult()> fn() {
    // The lambda captures this, so the judge must outlive every call; within each loop iteration
    // it does.
    return [this]() -> VerifyResult {
      // A run beyond the plan gets an empty act and falls through to the unplanned branch. An
      // extra retry therefore shows up as a test failure and as the wrong kind.
      const std::string act = runs_ < static_cast<int>(plan_.size()) ? plan_[runs_] : "";
      ++runs_;
      if (act == "busy") return VerifyError{VerifyErrorKind::CouldNotCheck, "could not read x"};
      if (act == "refuse") return not_release("a signed file is missing: x");
      if (act == "ok") return {};
      // runs_ has already been incremented, so the run is reported counting from 1.
      ADD_FAILURE() << "run " << runs_ << " was not planned";
      return VerifyError{VerifyErrorKind::CouldNotOpen, "unplanned"};
    };
  }
  int runs() const { return runs_; }

 private:
  std::vector<std::string> plan_;
  int runs_ = 0;
};

struct RetryCase {
  const char* name;
  bool installed;  // verify_installed_app, else verify_with_retries
  std::string plan;
  std::optional<VerifyErrorKind> expected;
  int runs;
  int sleeps;  // each VERIFY_RETRY_DELAY
};

// with_retries repeats only CouldNotCheck, up to three runs. installed_with_retries re-runs that
// schedule once after a refusal. Trace of the last case: busy, busy, refuse takes three runs and
// two waits; one wait follows the refusal; then busy, busy, busy takes three runs and two waits.
// That gives 6 runs and 5 waits.
TEST(VerifyRetries, RepeatOnlyWhatTheScheduleAllows) {
  const std::vector<RetryCase> cases = {
      {"accepted at once", false, "ok\n", std::nullopt, 1, 0},
      {"refusal is not repeated", false, "refuse\nok\n", VerifyErrorKind::NotARelease, 1, 0},
      {"interrupted, then accepted", false, "busy\nok\n", std::nullopt, 2, 1},
      {"interrupted, then refused", false, "busy\nrefuse\n", VerifyErrorKind::NotARelease, 2, 1},
      {"interrupted three times", false, "busy\nbusy\nbusy\nok\n", VerifyErrorKind::CouldNotCheck,
       3, 2},
      {"installed: refused, then accepted 2 s later", true, "refuse\nok\n", std::nullopt, 2, 1},
      {"installed: refused twice", true, "refuse\nrefuse\nok\n", VerifyErrorKind::NotARelease, 2,
       1},
      {"installed: could not check is not repeated again", true, "busy\nbusy\nbusy\nok\n",
       VerifyErrorKind::CouldNotCheck, 3, 2},
      {"installed: at most six runs and five waits", true,
       "busy\nbusy\nrefuse\nbusy\nbusy\nbusy\nok\n", VerifyErrorKind::CouldNotCheck, 6, 5},
  };
  for (const auto& c : cases) {
    ScriptedJudge judge(c.plan);
    FakeClock clock;
    // Routes the code's sleeps to the FakeClock, so each wait is recorded in clock.sleeps instead
    // of being slept.
    ScopedClock scoped(clock);
    VerifyResult r =
        c.installed ? detail::installed_with_retries(judge.fn()) : detail::with_retries(judge.fn());
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << fmt_verify_error(r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      EXPECT_EQ(r.error().kind, *c.expected) << c.name << ": " << fmt_verify_error(r.error());
    }
    EXPECT_EQ(judge.runs(), c.runs) << c.name;
    // Every expected wait is 2 s. For example, sleeps 5 compares against five 2 s durations in
    // order.
    EXPECT_EQ(clock.sleeps, std::vector<Duration>(static_cast<size_t>(c.sleeps), 2s)) << c.name;
  }
}

TEST(PathPresent, FollowsLinksAndRefusesNul) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_symlink(dir / "file", dir / "good-link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  // A folder counts as present, not only a file.
  EXPECT_TRUE(path_present(dir.path()));
  EXPECT_TRUE(path_present(dir / "file"));
  EXPECT_TRUE(path_present(dir / "good-link"));
  EXPECT_FALSE(path_present(dir / "missing"));
  // Links are followed, so a link whose target is missing counts as absent.
  EXPECT_FALSE(path_present(dir / "dangling"));
  // The path has a NUL followed by x appended. If it were truncated at the NUL, it would name the
  // existing TempDir, so reporting it absent shows the NUL is refused rather than cut off.
  EXPECT_FALSE(path_present(std::filesystem::path(dir.path().string() + std::string("\0x", 2))));
}

}  // namespace
}  // namespace velto::updater

namespace velto::updater {
namespace {

// Space, percent sign and line break are escaped as %20, %25 and %0A. Modes are written in octal
// without a leading zero, and link lines put the escaped target before the path. Parsing the text
// must give back an equal manifest.
TEST(Manifest, WritesAndReadsBackEveryKindEscaped) {
  const Manifest manifest = {
      {ManifestEntry::Type::Folder, "Contents", 0, "", ""},
      {ManifestEntry::Type::Folder, "Contents/A b%", 0, "", ""},
      {ManifestEntry::Type::File, "Contents/A b%/x\ny", 0640, std::string(64, 'a'), ""},
      {ManifestEntry::Type::Link, "Contents/link", 0, "", "A b%/x\ny"},
  };
  const std::string text = write_manifest(manifest);
  EXPECT_EQ(text,
            "velto-code-manifest 1\n"
            "d Contents\n"
            "d Contents/A%20b%25\n"
            "f 640 " +
                std::string(64, 'a') +
                " Contents/A%20b%25/x%0Ay\n"
                "l A%20b%25/x%0Ay Contents/link\n");
  auto back = parse_manifest(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, manifest);
}

TEST(Manifest, MalformedTextsFailClosed) {
  const std::string h = "velto-code-manifest 1\n";
  const std::string sha(64, '0');
  // Each refusal with the texts that get it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"the manifest does not end a line", {"", "velto-code-manifest 1"}},
      {"the manifest has no header", {"velto-code-manifest 2\n"}},
      {"the manifest has a line it does not know (line 2)", {h + "d  Contents\n", h + "\n"}},
      {"the manifest has a line it does not know (line 3)", {h + "d Contents\nx Contents/a\n"}},
      {"the manifest has a bad mode (line 3)",
       {h + "d Contents\nf 0644 " + sha + " Contents/a\n",
        h + "d Contents\nf 648 " + sha + " Contents/a\n"}},
      {"the manifest has a bad digest (line 3)",
       {h + "d Contents\nf 644 " + std::string(64, 'A') + " Contents/a\n",
        h + "d Contents\nf 644 " + sha.substr(1) + " Contents/a\n"}},
      {"the manifest has a bad path (line 2)",
       {h + "d /Contents\n", h + "d ./Contents\n", h + "d Con%00tents\n", h + "d Con%41tents\n",
        h + "d Con%4\n", h + "d Con%2ftents\n"}},
      {"the manifest has a bad path (line 3)",
       {h + "d Contents\nd Contents/../x\n", h + "d Contents\nd Contents//x\n"}},
      {"the manifest has a bad path (line 4)",
       {h + "d Contents\nd Contents/_CodeSignature\nf 644 " + sha +
        " Contents/_CodeSignature/manifest\n"}},
      {"the manifest lists a path whose folder it does not list (line 2)", {h + "d Contents/a\n"}},
      {"the manifest is not in order (line 3)", {h + "d b\nd a\n", h + "d a\nd a\n"}},
      {"the manifest has a bad link target (line 2)", {h + "l %00 a\n"}},
  };
  // Every text in a group must fail with exactly that group's message, so a stricter or looser
  // parser shows up at once.
  for (const auto& [error, texts] : cases) {
    for (const std::string& text : texts) {
      auto r = parse_manifest(text);
      ASSERT_FALSE(r.ok()) << text;
      EXPECT_EQ(r.error().text(), error) << text;
    }
  }
  // A header line alone is a valid, empty manifest.
  EXPECT_TRUE(parse_manifest(h).ok());
}

}  // namespace
}  // namespace velto::updater
