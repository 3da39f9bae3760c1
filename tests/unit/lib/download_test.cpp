// The download handler as the main window's web view calls it, against a real Downloads folder,
// and what becomes of a page's request for a new window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/unicode.h"
#include "lib/download.h"
#include "lib/main_window.h"
#include "lib/policy.h"
#include "lib_fixture.h"

namespace velto::lib {
namespace {

namespace fs = std::filesystem;
using shell::DownloadEvent;
using shell::DownloadFinished;
using shell::DownloadRequested;
using shell::HeadlessMessage;
using std::chrono::seconds;
using test::Lines;
using test::url;
using Strings = std::vector<std::string>;

TEST(DownloadName, TheLastComponentWhenItIsAnOrdinaryName) {
  struct Case {
    const char* proposed;
    const char* name;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", "report.pdf"},
      {"/home/u/Downloads/.hidden", ".hidden"},
      {"/home/u/Downloads/a b (1).tar.gz", "a b (1).tar.gz"},
      {"/home/u/Downloads/", "download"},
      {"/home/u/Downloads/..", "download"},
      {"/home/u/Downloads/.", "download"},
      {"/", "download"},
      {"", "download"},
      {"/home/u/Downloads/../../.ssh/authorized_keys", "authorized_keys"},
      {"/home/u/Downloads/r\xff\xfe.txt", "r\xef\xbf\xbd\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_EQ(download_name(c.proposed), c.name);
  }
}

TEST(DownloadName, NumberedAndLastResortNamesSplitAtTheLastDotThatIsNotTheFirst) {
  struct Case {
    const char* name;
    const char* second;
    const char* last_resort;
  };
  const Case cases[] = {
      {"report.pdf", "report (2).pdf", "report-4242.pdf"},
      {"archive.tar.gz", "archive.tar (2).gz", "archive.tar-4242.gz"},
      {"README", "README (2)", "README-4242"},
      {".bashrc", ".bashrc (2)", ".bashrc-4242"},
      {".config.json", ".config (2).json", ".config-4242.json"},
      {"notes.", "notes (2).", "notes-4242."},
      {"download", "download (2)", "download-4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameParts parts = split_download_name(c.name);
    EXPECT_EQ(numbered_name(parts, 2), c.second);
    EXPECT_EQ(last_resort_name(parts, 4242), c.last_resort);
  }
  EXPECT_EQ(numbered_name(split_download_name("report.pdf"), 999), "report (999).pdf");
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Names longer than the file system takes are cut at the end of the stem, on a character
// boundary, counted with the number or process id added and with the extension kept.
TEST(DownloadName, NamesAreShortenedToWhatTheFileSystemTakes) {
  const std::string e = "\xc3\xa9";         // two bytes
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string name;
    std::string first;
    std::string second;  // numbered 2
  };
  const Case cases[] = {
      // 254 and 255 bytes: kept; the numbered name loses what " (2)" needs, a whole character.
      {repeat("a", 250) + ".pdf", repeat("a", 250) + ".pdf", repeat("a", 247) + " (2).pdf"},
      {repeat(e, 125) + "a.pdf", repeat(e, 125) + "a.pdf", repeat(e, 123) + " (2).pdf"},
      // 256 bytes: the cut would split the last character, which goes whole.
      {repeat("a", 250) + e + ".pdf", repeat("a", 250) + ".pdf", repeat("a", 247) + " (2).pdf"},
      // 300 bytes of three-byte characters.
      {repeat(euro, 98) + "xx.tar.gz", repeat(euro, 84) + ".gz", repeat(euro, 82) + " (2).gz"},
      // No extension.
      {repeat(euro, 100), repeat(euro, 85), repeat(euro, 83) + " (2)"},
      // An extension that leaves no room for the stem counts as part of it.
      {"a." + repeat("b", 300), "a." + repeat("b", 253), "a." + repeat("b", 249) + " (2)"},
      {"ab." + repeat("c", 252), "ab." + repeat("c", 252), "ab." + repeat("c", 248) + " (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const NameParts parts = split_download_name(c.name);
    EXPECT_EQ(first_name(parts), c.first);
    EXPECT_EQ(numbered_name(parts, 2), c.second);
    EXPECT_LE(first_name(parts).size(), 255u);
    EXPECT_LE(numbered_name(parts, 2).size(), 255u);
    EXPECT_LE(numbered_name(parts, 999).size(), 255u);
    EXPECT_LE(last_resort_name(parts, 4194304).size(), 255u);
    EXPECT_EQ(unicode::sanitize_utf8(numbered_name(parts, 999)), numbered_name(parts, 999));
  }
  const NameParts long_pdf = split_download_name(repeat("a", 300) + ".pdf");
  EXPECT_EQ(numbered_name(long_pdf, 999), repeat("a", 245) + " (999).pdf");
  EXPECT_EQ(last_resort_name(long_pdf, 4242), repeat("a", 246) + "-4242.pdf");
}

// The main window with its handlers, a Downloads folder of the test's own.
class Downloads : public ::testing::Test {
 protected:
  Downloads() : h_(test::make_context()) {
    test::clock();
    h_.backend().set_download_dir(folder());
    EXPECT_TRUE(h_.build(shell::Builder()).ok());
    h_.start();
    h_.app().manage(DownloadClaims{});
    MainWindowParts parts{url("https://app.velto.test/dashboard"),
                          std::nullopt,
                          "agent",
                          AllowedHosts{{"app.velto.test"}},
                          std::make_shared<BrowserHandoffGate>(),
                          std::make_shared<PageLoadedFlag>()};
    EXPECT_TRUE(build_main_window(h_.app(), parts).ok());
    h_.pump();
    h_.backend().clear_messages();
  }

  fs::path folder() const { return dir_.path() / "Downloads"; }

  // The web view asks to save `address` under the name it proposes; the destination the handler
  // chose, or none when it cancelled.
  std::optional<fs::path> request(const std::string& address, const fs::path& proposed) {
    DownloadEvent event = DownloadRequested{url(address), proposed};
    if (!h_.download("main", event)) return std::nullopt;
    const auto& requested = std::get<DownloadRequested>(event);
    EXPECT_TRUE(requested.reserved) << requested.destination;
    // The file made at the destination, which the finished download is to replace, and only it.
    struct stat made {};
    EXPECT_EQ(::lstat(requested.destination.c_str(), &made), 0) << requested.destination;
    EXPECT_EQ(requested.reserved_file,
              (FileId{static_cast<uint64_t>(made.st_dev), static_cast<uint64_t>(made.st_ino)}));
    return requested.destination;
  }
  std::optional<fs::path> request(const std::string& name) {
    return request("https://app.velto.test/files/" + name, folder() / name);
  }
  void finish(const fs::path& path, bool success) {
    DownloadEvent event = DownloadFinished{url("https://app.velto.test/files/x"), path, success};
    EXPECT_TRUE(h_.download("main", event));
  }

  std::set<fs::path> claims() { return *download_claims(h_.app()).paths.lock(); }
  Strings entries() { return test::folder_entries(folder()); }

  test::TempDir dir_;
  shell::HeadlessHarness h_;
  test::LogCapture log_;
};

TEST_F(Downloads, OnlyTheApplicationsPagesAndStorageAreSaved) {
  struct Case {
    const char* address;
    bool saved;
    bool handed_off;  // else refused with the line
  };
  const Case cases[] = {
      {"https://app.velto.test/files/a.bin", true, false},
      {"https://app.velto.test:8443/files/a.bin", true, false},
      {"https://auth.velto.test/storage/v1/object/a.bin", true, false},
      {"https://auth.velto.test/storage/v1/", true, false},
      {"blob:https://app.velto.test/9b3c1f8e-7d7a-4f4e-a1a4-6f3c9f0d8e11", true, false},
      {"https://auth.velto.test/storage/v1", false, true},
      {"https://auth.velto.test/storage/v2/object/a.bin", false, true},
      {"https://app.velto.test./files/a.bin", false, true},
      {"https://outside.example/a.bin", false, true},
      {"http://app.velto.test/files/a.bin", false, true},
      {"blob:https://partner.example/9b3c1f8e-7d7a-4f4e-a1a4-6f3c9f0d8e11", false, false},
      {"blob:http://app.velto.test/9b3c1f8e-7d7a-4f4e-a1a4-6f3c9f0d8e11", false, false},
      {"blob:null/9b3c1f8e-7d7a-4f4e-a1a4-6f3c9f0d8e11", false, false},
      {"data:application/octet-stream;base64,AAAA", false, false},
      {"ftp://app.velto.test/a.bin", false, false},
      {"file:///home/u/a.bin", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    log_.clear();
    const size_t opened_before = h_.backend().opened_urls().size();
    auto saved = request(c.address, folder() / "a.bin");
    EXPECT_EQ(saved.has_value(), c.saved);
    if (saved) {
      EXPECT_EQ(*saved, folder() / "a.bin");
      EXPECT_TRUE(log_.lines().empty());
      finish(*saved, false);
      log_.clear();
    }
    const Strings opened = h_.backend().opened_urls();
    EXPECT_EQ(opened.size(), opened_before + (c.handed_off ? 1 : 0));
    if (c.handed_off) {
      EXPECT_EQ(opened.back(), url(c.address).href());
      EXPECT_TRUE(log_.lines().empty());
    }
    if (!c.saved && !c.handed_off) {
      EXPECT_EQ(log_.lines(),
                Lines{"a download that did not come from Velto's own page was not saved"});
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(claims().empty());
    // Keep the hand-off gate out of the way.
    test::clock().advance(seconds(5));
  }
}

TEST_F(Downloads, AnOutsideDownloadGoesThroughTheGateAndItsFailureLine) {
  h_.backend().fail("open_url", "no browser");
  EXPECT_FALSE(request("https://outside.example/1.bin", folder() / "1.bin"));
  EXPECT_EQ(log_.lines(), Lines{"failed to open a download in the browser: no browser"});
  h_.backend().fail("open_url", std::nullopt);
  log_.clear();
  for (const char* address : {"https://outside.example/2.bin", "http://outside.example/3.bin",
                              "https://outside.example/4.bin"}) {
    EXPECT_FALSE(request(address, folder() / "x.bin"));
  }
  // The failed opening counted: the fourth hand-off within 5 s is dropped.
  EXPECT_EQ(h_.backend().opened_urls(),
            (Strings{"https://outside.example/2.bin", "http://outside.example/3.bin"}));
  EXPECT_EQ(log_.lines(),
            Lines{"too many pages handed to the browser at once; not opening another"});
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Downloads, AFileAlreadyThereIsNeverReplaced) {
  fs::create_directories(folder());
  test::write_file(folder() / "report.pdf", "the user's own report");
  auto saved = request("report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder() / "report (2).pdf");
  // The destination is a file made for the download, empty until the web view writes it.
  EXPECT_TRUE(fs::is_regular_file(*saved));
  EXPECT_EQ(fs::file_size(*saved), 0u);
  EXPECT_EQ(test::read_file(folder() / "report.pdf"), "the user's own report");
  EXPECT_EQ(claims(), (std::set<fs::path>{folder() / "report (2).pdf"}));
  // It fails: what it made goes, the user's file stays.
  finish(*saved, false);
  EXPECT_EQ(entries(), Strings{"report.pdf"});
  EXPECT_EQ(test::read_file(folder() / "report.pdf"), "the user's own report");
  EXPECT_TRUE(claims().empty());
  EXPECT_EQ(log_.lines(), Lines{"download failed: " + (folder() / "report (2).pdf").string()});
}

TEST_F(Downloads, LinksCountAsTakenAndAreNeverFollowed) {
  fs::create_directories(folder());
  const fs::path outside = dir_.path() / "outside.txt";
  test::write_file(outside, "elsewhere");
  fs::create_symlink(outside, folder() / "notes.txt");
  fs::create_symlink(dir_.path() / "nothing-here", folder() / "notes (2).txt");
  auto saved = request("notes.txt");
  ASSERT_TRUE(saved);
  // The link to a file exists; the link to nothing does not, but its name cannot be made.
  EXPECT_EQ(*saved, folder() / "notes (3).txt");
  EXPECT_EQ(test::read_file(outside), "elsewhere");
  EXPECT_FALSE(fs::exists(dir_.path() / "nothing-here"));
  EXPECT_TRUE(fs::is_symlink(folder() / "notes (2).txt"));
}

TEST_F(Downloads, TwoDownloadsOfOneNameAndTheNameFreedAtTheEnd) {
  auto first = request("report.pdf");
  auto second = request("report.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, folder() / "report.pdf");
  EXPECT_EQ(*second, folder() / "report (2).pdf");
  // The claim alone keeps the name, before the web view has written anything there.
  fs::remove(*first);
  EXPECT_EQ(request("report.pdf"), folder() / "report (3).pdf");
  EXPECT_EQ(claims(), (std::set<fs::path>{folder() / "report.pdf", folder() / "report (2).pdf",
                                          folder() / "report (3).pdf"}));
  // A successful end keeps the file, shows it in the file manager and frees the claim.
  finish(*second, true);
  EXPECT_EQ(h_.backend().revealed(), std::vector<fs::path>{folder() / "report (2).pdf"});
  EXPECT_TRUE(fs::exists(*second));
  // A failed end frees the name for the next download.
  finish(*first, false);
  EXPECT_EQ(request("report.pdf"), folder() / "report.pdf");
  EXPECT_EQ(log_.lines(), Lines{"download failed: " + first->string()});
}

TEST_F(Downloads, AFailedEndRemovesOnlyWhatTheDownloadMade) {
  auto saved = request("data.csv");
  ASSERT_TRUE(saved);
  // Something else took the path since (a file renamed over it): it stays.
  test::write_file(dir_.path() / "other.csv", "someone else's");
  fs::rename(dir_.path() / "other.csv", *saved);
  finish(*saved, false);
  EXPECT_EQ(test::read_file(*saved), "someone else's");
  // An end without a path changes nothing.
  auto next = request("data.csv");
  ASSERT_TRUE(next);
  DownloadEvent event =
      DownloadFinished{url("https://app.velto.test/files/x"), std::nullopt, false};
  EXPECT_TRUE(h_.download("main", event));
  EXPECT_EQ(claims(), std::set<fs::path>{*next});
  EXPECT_TRUE(fs::exists(*next));
}

TEST_F(Downloads, AFileThatCannotBeShownIsLoggedAndKept) {
  h_.backend().fail("reveal_item_in_dir", "no file manager");
  auto saved = request("r.bin");
  ASSERT_TRUE(saved);
  finish(*saved, true);
  EXPECT_EQ(log_.lines(),
            Lines{"could not reveal download " + saved->string() + ": no file manager"});
  EXPECT_TRUE(fs::exists(*saved));
  EXPECT_TRUE(claims().empty());
}

TEST_F(Downloads, NamesThatAreNoNamesAndNamesThatLeadOutStayInTheFolder) {
  struct Case {
    fs::path proposed;
    const char* saved_as;
  };
  const Case cases[] = {
      {folder() / "", "download"},
      {folder() / "..", "download (2)"},
      {folder() / ".." / ".." / "etc" / "cron.d" / "job", "job"},
      {"/etc/passwd", "passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    auto saved =
        request("blob:https://app.velto.test/0c8e4d52-2a4b-4d0e-9d55-1f0c3f3b5a77", c.proposed);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder() / c.saved_as);
  }
  EXPECT_EQ(entries(), (Strings{"download", "download (2)", "job", "passwd"}));
}

TEST_F(Downloads, WhenEveryNumberedNameIsTakenTheProcessIdNamesIt) {
  {
    auto held = download_claims(h_.app()).paths.lock();
    held->insert(folder() / "report.pdf");
    for (int n = 2; n <= 999; ++n)
      held->insert(folder() / ("report (" + std::to_string(n) + ").pdf"));
  }
  const std::string last = "report-" + std::to_string(::getpid()) + ".pdf";
  auto saved = request("report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder() / last);
  EXPECT_EQ(entries(), Strings{last});
  // The last-resort name is not tested first: when it is there too, nothing is saved over it.
  fs::remove(folder() / last);
  download_claims(h_.app()).paths.lock()->erase(folder() / last);
  test::write_file(folder() / last, "kept");
  EXPECT_FALSE(request("report.pdf"));
  EXPECT_EQ(test::read_file(folder() / last), "kept");
  EXPECT_EQ(log_.lines(), Lines{"could not create download file " + (folder() / last).string() +
                                ": File exists"});
}

TEST_F(Downloads, TheNumberedNamesRunUpTo999) {
  fs::create_directories(folder());
  test::write_file(folder() / "report.pdf", "mine");
  for (int n = 2; n <= 998; ++n) {
    test::write_file(folder() / ("report (" + std::to_string(n) + ").pdf"), "mine");
  }
  auto saved = request("report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder() / "report (999).pdf");
  EXPECT_EQ(entries().size(), 999u);
}

// A name longer than the file system takes is saved shortened; one of 255 bytes that is there
// already leaves its numbered names, shortened too, free for the next download.
TEST_F(Downloads, NamesTooLongForTheFileSystemAreShortenedNotLost) {
  const std::string e = "\xc3\xa9";
  const std::string full = repeat(e, 125) + "a.pdf";  // 255 bytes
  fs::create_directories(folder());
  test::write_file(folder() / full, "the user's own");
  struct Case {
    std::string name;
    std::string saved_as;
  };
  const Case cases[] = {
      {full, repeat(e, 123) + " (2).pdf"},
      {full, repeat(e, 123) + " (3).pdf"},
      {repeat(e, 126) + ".pdf", repeat(e, 125) + ".pdf"},  // 256 bytes
      // Its cut name is taken now, and its numbered names meet those of the first name.
      {repeat(e, 126) + ".pdf", repeat(e, 123) + " (4).pdf"},
      {repeat("x", 300) + ".csv", repeat("x", 251) + ".csv"},  // 304 bytes
      {repeat("x", 251) + ".csv", repeat("x", 247) + " (2).csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    auto saved = request("https://app.velto.test/files/x", folder() / c.name);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder() / c.saved_as);
    EXPECT_TRUE(fs::is_regular_file(*saved));
  }
  EXPECT_EQ(test::read_file(folder() / full), "the user's own");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Downloads, WithoutADownloadFolderTheProposedDestinationIsKept) {
  h_.backend().set_download_dir(Error("no home folder"));
  fs::create_directories(dir_.path() / "proposed");
  const fs::path proposed = dir_.path() / "proposed" / "r.bin";
  EXPECT_EQ(request("https://app.velto.test/files/r.bin", proposed), proposed);
  EXPECT_TRUE(fs::is_regular_file(proposed));
  EXPECT_EQ(log_.lines(),
            Lines{"download dir unavailable (no home folder); keeping " + proposed.string()});
  // A file already there is not handed to the web view.
  log_.clear();
  EXPECT_FALSE(request("https://app.velto.test/files/r.bin", proposed));
  EXPECT_EQ(log_.lines(),
            (Lines{"download dir unavailable (no home folder); keeping " + proposed.string(),
                   "could not create download file " + proposed.string() + ": File exists"}));
}

TEST_F(Downloads, AMissingFolderIsMadeAndOneThatCannotBeIsLogged) {
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(request("r.bin"), folder() / "r.bin");
  // A folder that cannot exist: its parent is a file.
  test::write_file(dir_.path() / "plain", "x");
  h_.backend().set_download_dir(dir_.path() / "plain" / "Downloads");
  EXPECT_FALSE(request("https://app.velto.test/files/r.bin", folder() / "r.bin"));
  EXPECT_EQ(log_.lines(),
            Lines{"could not create download file " +
                  (dir_.path() / "plain" / "Downloads" / "r.bin").string() + ": Not a directory"});
}

TEST_F(Downloads, PoisonedClaimsStillNeverReplaceAFile) {
  auto& claims_state = download_claims(h_.app());
  test::poison(claims_state.paths);
  ASSERT_TRUE(claims_state.paths.is_poisoned());
  fs::create_directories(folder());
  test::write_file(folder() / "report.pdf", "mine");
  auto saved = request("report.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder() / "report (2).pdf");
  EXPECT_EQ(test::read_file(folder() / "report.pdf"), "mine");
  // Nothing is claimed and nothing released; the end is reported as usual.
  EXPECT_TRUE(claims().empty());
  finish(*saved, true);
  EXPECT_EQ(h_.backend().revealed(), std::vector<fs::path>{*saved});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Downloads, ANewWindowRequestOpensAnAppPageInTheWindowAndAnythingElseInTheBrowser) {
  h_.new_window_request("main", url("https://app.velto.test/report?id=7"));
  h_.pump();
  EXPECT_EQ(
      h_.backend().messages(),
      (std::vector<HeadlessMessage>{{"navigate", "main", "https://app.velto.test/report?id=7"}}));
  // Allowed in a frame, but not an application page: the browser.
  h_.new_window_request("main", url("https://s1.browser.example/session"));
  // Refused by the navigation rules, which hand it over themselves: once.
  h_.new_window_request("main", url("https://outside.example/"));
  // Nothing to hand over.
  h_.new_window_request("main", url("about:blank"));
  h_.pump();
  EXPECT_EQ(h_.backend().opened_urls(),
            (Strings{"https://s1.browser.example/session", "https://outside.example/"}));
  EXPECT_EQ(h_.backend().messages().size(), 1u);
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace velto::lib
