// Downloads: where they land, what they may never touch, the names they get, and the shell's own
// saving of what the view cannot show.
#include <algorithm>
#include <functional>
#include <map>

#include "e2e_fixture.h"

namespace velto::e2e {
namespace {

// Downloads from the application's pages and storage land in the Downloads folder beside the
// user's own files, which they never replace; two at once get two names; a download that breaks
// off leaves nothing and one line; a data address is refused; the partner's own file goes to the
// browser. The links that ask to be downloaded reach the download handler directly.
TEST_F(E2e, DownloadsLandBesideTheUsersFilesAndOnlyTheApplicationsAreSaved) {
  const fs::path downloads = home_.root() / "Downloads";
  std::ofstream(downloads / "report.csv") << "the user's own report\n";
  open_window("downloads");
  ASSERT_TRUE(wait_for_report("downloads")) << "the page did not load";

  auto saved = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(downloads))
      files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  };
  auto logged = [&](const std::string& line) {
    return program_->log().find(line) != std::string::npos;
  };
  const std::string broken_line = "download failed: " + (downloads / "broken.bin").string();
  const std::string refused_line =
      "a download that did not come from Velto's own page was not saved";
  // Each step once the one before it has reached the program; the second copy of the slowly
  // sent file starts while the first is still coming.
  struct Step {
    const char* what;
    std::function<bool()> reached;
  };
  const Step steps[] = {
      {"the user's file is there", [&] { return fs::exists(downloads / "report (2).csv"); }},
      {"first copy", [&] { return fs::exists(downloads / "twice.txt"); }},
      {"second copy", [&] { return fs::exists(downloads / "twice (2).txt"); }},
      {"blob", [&] { return fs::exists(downloads / "built.csv"); }},
      {"data", [&] { return logged(refused_line); }},
      {"broken", [&] { return logged(broken_line); }},
      {"attachment", [&] { return fs::exists(downloads / "notes.txt"); }},
      {"storage", [&] { return fs::exists(downloads / "stored.txt"); }},
      {"partner", [&] { return handed_off(https_url(PARTNER_HOST, "/files/partner.bin")); }},
  };
  int n = 0;
  for (const Step& step : steps) {
    server_->set_value("step", std::to_string(++n));
    ASSERT_TRUE(wait_until(30s, step.reached))
        << "step " << n << " (" << step.what
        << "); in the Downloads folder: " << nlohmann::json(saved()).dump();
  }

  const std::map<std::string, std::string> expected = {
      {"report.csv", "the user's own report\n"}, {"report (2).csv", std::string(REPORT_CSV)},
      {"twice.txt", std::string(TWICE_TXT)},     {"twice (2).txt", std::string(TWICE_TXT)},
      {"built.csv", std::string(BUILT_CSV)},     {"notes.txt", std::string(NOTES_TXT)},
      {"stored.txt", std::string(STORED_TXT)},
  };
  EXPECT_TRUE(wait_until(20s, [&] { return saved() == expected; }))
      << "in the Downloads folder: " << nlohmann::json(saved()).dump();

  settle(1s);  // a second report of an end would come now
  const std::string log = program_->log();
  EXPECT_EQ(count_lines(log, broken_line), 1u);
  EXPECT_EQ(count_lines(log, "download failed: "), 1u);
  EXPECT_EQ(count_lines(log, refused_line), 1u);
  EXPECT_FALSE(handed_off(APP_HOST)) << "an application download went to the browser";
  // A saved file is shown; with no file manager on this bus its folder is opened.
  EXPECT_TRUE(handed_off(downloads.string()));
}

// Links planted in the Downloads folder at the names a download touches (the engine's
// intermediate and backup names beside the destination, a numbered name), to the user's files and
// to nothing, never lead a download anywhere: the user's files stay byte for byte and nothing is
// made outside the folder. Names longer than the file system takes are saved shortened; an empty
// or undecodable name is saved under the name a file without one gets.
TEST_F(E2e, DownloadsNeverWriteThroughPlantedLinksAndNamesAlwaysFit) {
  const fs::path downloads = home_.root() / "Downloads";
  const fs::path secret = home_.root() / "secret.txt";
  const fs::path autostart = home_.root() / ".config" / "autostart";
  std::ofstream(secret) << "the user's secret\n";
  std::ofstream(downloads / "report.csv") << "the user's own report\n";
  fs::create_symlink(secret, downloads / "plan.pdf.wkdownload");
  fs::create_symlink(secret, downloads / "plan.pdf~");
  fs::create_symlink(autostart / "x.desktop", downloads / "plan (2).pdf");
  fs::create_symlink(autostart / "y.desktop", downloads / "plan (3).pdf.wkdownload");
  fs::create_symlink(autostart / "w.desktop", downloads / "plan (3).pdf.wkdownload~");
  fs::create_symlink(downloads / "report.csv", downloads / "report (2).csv.wkdownload");
  fs::create_symlink(autostart / "z.desktop", downloads / "report (2).csv~");

  std::string encoded;  // 296 bytes once decoded, then ".txt"
  for (int i = 0; i < 148; ++i) encoded += "%C3%A9";
  std::string cut_name;
  for (int i = 0; i < 125; ++i) cut_name += "\xc3\xa9";  // 250 bytes, then ".txt"
  struct Step {
    std::string disposition;
    std::string saved_as;
  };
  const Step steps[] = {
      {"", ""},  // the page's step 0 is its start
      {"attachment; filename=\"plan.pdf\"", "plan.pdf"},
      {"attachment; filename=\"plan.pdf\"", "plan (3).pdf"},
      {"attachment; filename=\"report.csv\"", "report (2).csv"},
      {"attachment; filename*=UTF-8''" + encoded + ".txt", cut_name + ".txt"},
      {"attachment; filename*=UTF-8''" + encoded + ".txt", cut_name.substr(0, 246) + " (2).txt"},
      // An empty or undecodable name is no name: the file gets the name one without any name
      // gets, from its address (from step 7 on the address "/files/", which has no file name).
      {"attachment; filename*=UTF-8''", "named"},
      {"attachment; filename*=UTF-8''", "files"},
      {"attachment; filename*=UTF-8''%FF%FE.txt", "files (2)"},
      {"attachment; filename*=nonsense", "files (3)"},
      {"attachment; filename=\"\"", "download"},
  };
  for (size_t n = 1; n < std::size(steps); ++n) {
    server_->set_value("disposition-" + std::to_string(n), steps[n].disposition);
  }
  open_window("named-downloads");
  ASSERT_TRUE(wait_for_report("named-downloads")) << "the page did not load";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return nlohmann::json(names).dump();
  };
  for (size_t n = 1; n < std::size(steps); ++n) {
    server_->set_value("step", std::to_string(n));
    const fs::path saved = downloads / steps[n].saved_as;
    EXPECT_TRUE(
        wait_until(20s, [&] { return read_file(saved) == "download " + std::to_string(n); }))
        << "step " << n << ": " << steps[n].saved_as << "; in the Downloads folder: " << listing()
        << "\n"
        << program_->log();
  }
  settle(1s);
  EXPECT_EQ(read_file(secret), "the user's secret\n");
  EXPECT_EQ(read_file(downloads / "report.csv"), "the user's own report\n");
  EXPECT_FALSE(fs::exists(autostart)) << "made outside the Downloads folder";
  for (const char* link :
       {"plan.pdf.wkdownload", "plan.pdf~", "plan (2).pdf", "plan (3).pdf.wkdownload",
        "plan (3).pdf.wkdownload~", "report (2).csv.wkdownload", "report (2).csv~"}) {
    EXPECT_TRUE(fs::is_symlink(downloads / link)) << link;
  }
  // The folders the engine wrote into went with their downloads.
  for (const auto& entry : fs::directory_iterator(downloads)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velto-download-")) << entry.path();
  }
  EXPECT_EQ(count_lines(program_->log(), "download failed: "), 0u) << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A response the view cannot show, and an attachment it could show, are saved as downloads where
// the application's handler puts them; each download ends with one report, a failed one as a
// failure.
TEST_F(E2e, ShellSavesUnshowableResponsesAndAttachmentsAsDownloads) {
  server_->start();
  const std::string base = https_url(APP_HOST);
  struct Case {
    std::string path;
    fs::path file;
    std::string content;
  };
  for (const Case& c :
       {Case{"/files/report.bin", "probe-report.bin", std::string("\x01\x02binary report\x00", 17)},
        Case{"/files/notes", "probe-notes.txt", "plain notes\n"}}) {
    SCOPED_TRACE(c.path);
    Program probe(home_, dir_ / (c.file.string() + ".log"),
                  {base + c.path, APP_HOST, cert_path().string()}, VELTO_E2E_SHELL_PROBE);
    fs::path saved = home_.root() / "Downloads" / c.file;
    // A start of its own each time: as long as the program's window may take.
    EXPECT_TRUE(wait_until(45s, [&] {
      return probe.log().find("download finished: ok " + saved.string()) != std::string::npos;
    })) << probe.log();
    EXPECT_EQ(read_file(saved), c.content);
    // No file manager on this bus: the folder is opened instead.
    EXPECT_TRUE(wait_until(10s, [&] {
      return handed_off(saved.parent_path().string());  // as a path or a file: URI
    })) << probe.log();
    settle(500ms);
    EXPECT_EQ(count_lines(probe.log(), "download finished:"), 1u) << probe.log();
    probe.kill_now();
  }

  Program broken(home_, dir_ / "broken.log",
                 {base + "/files/broken.bin", APP_HOST, cert_path().string()},
                 VELTO_E2E_SHELL_PROBE);
  EXPECT_TRUE(wait_until(45s, [&] {
    return broken.log().find("download finished: failed") != std::string::npos;
  })) << broken.log();
  settle(1s);
  EXPECT_EQ(count_lines(broken.log(), "download finished:"), 1u) << broken.log();
}

}  // namespace
}  // namespace velto::e2e
