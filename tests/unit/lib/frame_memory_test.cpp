// Frame memory on the headless backend: restore, remember, save and the window events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "lib/main_window.h"
#include "lib/run.h"
#include "lib/window_frame.h"
#include "lib_fixture.h"

namespace velto::lib {
namespace {

using shell::HeadlessMessage;
using test::LogCapture;
using test::monitor;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* SAVED_1000x700 = R"({"height":700.0,"width":1000.0,"x":900.0,"y":300.0})";

class FrameMemory : public ::testing::Test {
 protected:
  // Each test gets a fresh harness and temporary folder. log_ collects every log line written
  // while the test runs, including lines from harnesses that the case loops make for themselves.
  FrameMemory() : h_(test::make_context()) {}

  // An application with the window-event handler and the run-event callback only.
  void start(Result<std::filesystem::path> data_dir) {
    // The backend must know the data folder before build and start, because restore_window_frame
    // asks for it. An Error here stands for a missing folder. A failed build ends only this helper
    // early, not the calling test.
    h_.backend().set_app_data_dir(std::move(data_dir));
    shell::Builder builder;
    builder.on_window_event(on_main_window_event);
    ASSERT_TRUE(h_.build(std::move(builder)).ok());
    h_.start(handle_run_event);
  }
  // Uses the fixture's own temporary folder as the data folder.
  void start() { start(dir_.path()); }
  // Starts on a primary monitor of 1920 x 1080 and restores the frame (the default one, where
  // nothing was saved).
  void start_restored() {
    // No saved file is written, so restoring gives the default frame on this monitor, {240, 76,
    // 1440, 900}. Later tests compare against that frame.
    h_.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
    start();
    restore_window_frame(h_.app());
  }

  // Builds a webview window through the app and hands back the backend's record of it. Tests set
  // size, scale and state flags on that record before firing events.
  shell::HeadlessWindow& make_window(const std::string& label) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = test::url("https://app.velto.test/dashboard");
    EXPECT_TRUE(h_.app().build_webview_window(spec).ok());
    return *h_.backend().window(label);
  }

  // This gives nullopt both when WindowFrameState was never managed and when it holds no frame, so
  // tests that need to tell these apart also check try_state.
  std::optional<WindowFrame> remembered() {
    auto* state = h_.app().try_state<WindowFrameState>();
    if (!state) return std::nullopt;
    return *state->frame.lock();
  }

  // The one file name that restore reads and save replaces. The save's temporary file is this name
  // plus ".part".
  std::filesystem::path frame_file() const { return dir_.path() / "window-frame.json"; }

  TempDir dir_;
  shell::HeadlessHarness h_;
  LogCapture log_;
};

// A saved 1000 x 700 frame at x 900 would reach x 1900 on a 1440-point-wide monitor. It is moved
// back to x 440, so its right edge lands at 1440, and it keeps its size. The test also checks that
// the data folder is asked for once, under the config identifier, that the restored frame becomes
// the remembered one, and that none of this logs anything.
TEST_F(FrameMemory, RestoresTheSavedFrameFittedToItsMonitor) {
  h_.backend().set_monitors({monitor(0, 0, 1440, 900)});
  h_.backend().set_primary_monitor(monitor(0, 0, 1440, 900));
  write_file(frame_file(), SAVED_1000x700);
  start();
  const auto frame = restore_window_frame(h_.app());
  EXPECT_EQ(frame, (WindowFrame{440, 172, 1000, 700}));
  auto* state = h_.app().try_state<WindowFrameState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->frame_file, frame_file());
  EXPECT_EQ(remembered(), frame);
  EXPECT_EQ(h_.backend().app_data_dir_requests(),
            std::vector<std::string>{h_.app().context().config.identifier});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FrameMemory, MonitorsAreTakenInLogicalPoints) {
  // A 2x monitor of 2880 x 1800 pixels is 1440 x 900 points.
  h_.backend().set_monitors({monitor(0, 0, 2880, 1800, 2.0)});
  write_file(frame_file(), SAVED_1000x700);
  start();
  EXPECT_EQ(restore_window_frame(h_.app()), (WindowFrame{440, 172, 1000, 700}));
}

TEST_F(FrameMemory, FallsBackToTheDefaultFrameOnThePrimaryMonitor) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    bool monitors_fail;
  };
  // Each case ends in the default frame of the 1920 x 1080 primary monitor, even though the
  // monitor list holds a 1440 x 900 screen. In the centre case, an 800 x 600 frame at (1300, 700)
  // has its centre at (1700, 1000), which lies outside 0..1440 by 0..900.
  const Case cases[] = {
      {"no file", nullptr, false},
      {"not JSON", "{height:700", false},
      {"rejected value", R"({"height":700,"width":1000,"x":100000,"y":0})", false},
      {"centre on no monitor", R"({"height":600,"width":800,"x":1300,"y":700})", false},
      {"monitor list fails", SAVED_1000x700, true},
  };
  // Each case gets its own folder and harness, so no state or file leaks between cases. None of
  // these fallbacks writes a log line, as the check after the loop confirms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    shell::HeadlessHarness h(test::make_context());
    h.backend().set_monitors({monitor(0, 0, 1440, 900)});
    h.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
    if (c.monitors_fail) h.backend().fail("available_monitors", "no displays");
    if (c.file) write_file(dir.path() / "window-frame.json", c.file);
    h.backend().set_app_data_dir(dir.path());
    ASSERT_TRUE(h.build(shell::Builder()).ok());
    h.start();
    EXPECT_EQ(restore_window_frame(h.app()), (WindowFrame{240, 76, 1440, 900}));
    ASSERT_NE(h.app().try_state<WindowFrameState>(), nullptr);
    EXPECT_EQ(*h.app().try_state<WindowFrameState>()->frame.lock(),
              (WindowFrame{240, 76, 1440, 900}));
  }
  EXPECT_TRUE(log_.lines().empty());
}

// A fifo would block the read, /dev/zero never ends, and a sparse file claims 2 GB. A symlink is
// refused even when it points at a valid frame, so the check looks at the link itself and does not
// follow it.
TEST_F(FrameMemory, OnlyARegularFileOfAFewBytesIsReadAsTheSavedFrame) {
  // Things in the frame file's place that must neither hold up the start nor be read whole:
  // each gives the default frame and one line.
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  const std::filesystem::path valid = dir_.path() / "elsewhere" / "frame";
  write_file(valid, SAVED_1000x700);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "not a regular file"},
      {"link to an endless device",
       [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
       "not a regular file"},
      {"link to a valid frame", [&](const auto& f) { std::filesystem::create_symlink(valid, f); },
       "not a regular file"},
      {"folder", [](const auto& f) { std::filesystem::create_directory(f); }, "not a regular file"},
      {"huge file",
       [](const auto& f) {
         write_file(f, SAVED_1000x700);
         std::filesystem::resize_file(f, 2'000'000'000);  // sparse
       },
       "larger than 4096 bytes"},
      {"a valid frame padded past the bound",
       [](const auto& f) { write_file(f, std::string(4096, ' ') + SAVED_1000x700); },
       "larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path file = dir.path() / "window-frame.json";
    // The thing is planted before log_ is cleared and the harness is built. That way, only lines
    // from this case's restore are compared.
    c.plant(file);
    log_.clear();
    shell::HeadlessHarness h(test::make_context());
    h.backend().set_monitors({monitor(0, 0, 1440, 900)});
    h.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
    h.backend().set_app_data_dir(dir.path());
    ASSERT_TRUE(h.build(shell::Builder()).ok());
    h.start();
    EXPECT_EQ(restore_window_frame(h.app()), (WindowFrame{240, 76, 1440, 900}));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"saved window frame ignored: " +
                                                     file.string() + " is " + c.reason});
  }
  // Just under the bound, the same frame is read.
  write_file(frame_file(),
             std::string(4096 - std::string(SAVED_1000x700).size(), ' ') + SAVED_1000x700);
  // The spaces plus the frame come to exactly 4096 bytes, so a file as big as the bound is still
  // accepted. Only the fixture's monitor list is set here, so the restored frame comes from the
  // file.
  log_.clear();
  h_.backend().set_monitors({monitor(0, 0, 1440, 900)});
  start();
  EXPECT_EQ(restore_window_frame(h_.app()), (WindowFrame{440, 172, 1000, 700}));
  EXPECT_TRUE(log_.lines().empty());
}

// A symlink already sits at the ".part" path and points at another file. After the save, the
// link's target still holds "precious" and the link is gone. This shows that the temporary file is
// made anew rather than opened through the link.
TEST_F(FrameMemory, SaveNeverWritesThroughALinkPlantedAtTheTemporaryPath) {
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  const std::filesystem::path victim = dir_.path() / "elsewhere" / "victim";
  write_file(victim, "precious");
  std::filesystem::create_symlink(victim, dir_.path() / "window-frame.json.part");
  start_restored();
  save_window_frame(h_.app());
  EXPECT_EQ(read_file(frame_file()), R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(test::folder_entries(dir_.path()),
            (std::vector<std::string>{"elsewhere", "window-frame.json"}));
  EXPECT_TRUE(log_.lines().empty());
}

// When the primary monitor query fails, there is no default frame. The state is still managed but
// holds nothing, and both an explicit save and a close request write no file at all.
TEST_F(FrameMemory, WithoutAnyMonitorThereIsNoFrameAndNothingIsWritten) {
  h_.backend().fail("primary_monitor", "no displays");
  start();
  EXPECT_EQ(restore_window_frame(h_.app()), std::nullopt);
  ASSERT_NE(h_.app().try_state<WindowFrameState>(), nullptr);
  EXPECT_EQ(remembered(), std::nullopt);
  save_window_frame(h_.app());
  h_.close_requested("main");
  EXPECT_FALSE(std::filesystem::exists(frame_file()));
  EXPECT_TRUE(test::folder_entries(dir_.path()).empty());
  EXPECT_TRUE(log_.lines().empty());
}

// Without a data folder, restore still gives the default frame of a 1280 x 800 monitor, but
// WindowFrameState is never managed. Window events and exit must then do nothing: they must
// neither fail nor create files.
TEST_F(FrameMemory, WithoutADataFolderNothingIsRememberedOrSaved) {
  h_.backend().set_primary_monitor(monitor(0, 0, 1280, 800));
  start(Error("no home folder"));
  EXPECT_EQ(restore_window_frame(h_.app()), (WindowFrame{16, 16, 1248, 740}));
  EXPECT_EQ(h_.app().try_state<WindowFrameState>(), nullptr);
  make_window("main");
  h_.moved("main", {10, 10});
  h_.close_requested("main");
  h_.focused("main", false);
  EXPECT_EQ(h_.exit(), 0);
  EXPECT_TRUE(test::folder_entries(dir_.path()).empty());
  EXPECT_TRUE(log_.lines().empty());
}

// Old content that is not a frame is replaced whole. Afterwards only the frame file remains, which
// shows the ".part" file was renamed into place. The expected bytes show keys in alphabetical
// order and every number with a decimal part.
TEST_F(FrameMemory, SaveWritesTheExactBytesThroughATemporaryFile) {
  h_.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
  write_file(frame_file(), "old content that is not a frame");
  start();
  restore_window_frame(h_.app());
  save_window_frame(h_.app());
  EXPECT_EQ(read_file(frame_file()), R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
  EXPECT_EQ(test::folder_entries(dir_.path()), std::vector<std::string>{"window-frame.json"});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FrameMemory, SaveCreatesTheMissingDataFolder) {
  h_.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
  // Neither "a" nor "b" exists yet, so the save has to create both folder levels.
  start(dir_.path() / "a" / "b");
  restore_window_frame(h_.app());
  save_window_frame(h_.app());
  EXPECT_EQ(read_file(dir_.path() / "a" / "b" / "window-frame.json"),
            R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
}

// Events report physical pixels, and the remembered frame is divided by the window's scale factor
// of 2. The position (241, -160) becomes (120.5, -80), the size 2400 x 1520 becomes 1200 x 760,
// and a resize to 1800 x 1201 gives 900 x 600.5.
TEST_F(FrameMemory, MovesAndResizesOfANormalMainWindowAreRemembered) {
  start_restored();
  shell::HeadlessWindow& main = make_window("main");
  main.scale_factor = 2.0;
  main.inner_size = {2400, 1520};
  h_.moved("main", {241, -160});
  EXPECT_EQ(remembered(), (WindowFrame{120.5, -80, 1200, 760}));
  h_.resized("main", {1800, 1201});
  EXPECT_EQ(remembered(), (WindowFrame{120.5, -80, 900, 600.5}));
  // Moves and resizes only change the memory; the file is written at the next save.
  EXPECT_FALSE(std::filesystem::exists(frame_file()));
  // Losing focus is what writes the remembered frame to disk here.
  h_.focused("main", false);
  EXPECT_EQ(read_file(frame_file()), R"({"height":600.5,"width":900.0,"x":120.5,"y":-80.0})");
}

TEST_F(FrameMemory, OnlyANormalMainWindowIsRemembered) {
  start_restored();
  const WindowFrame initial{240, 76, 1440, 900};
  shell::HeadlessWindow& main = make_window("main");
  shell::HeadlessWindow& other = make_window("other");
  other.outer_position = {5, 5};
  // Events from a window with any other label leave the memory as it was.
  h_.moved("other", {5, 5});
  EXPECT_EQ(remembered(), initial);

  // An event counts only while the window is neither maximized, fullscreen nor minimized. Each
  // flag is set on its own, and each is cleared before the next one is tested.
  main.maximized = true;
  h_.resized("main", {1920, 1052});
  main.maximized = false;
  main.fullscreen = true;
  h_.moved("main", {0, 0});
  main.fullscreen = false;
  main.minimized = true;
  h_.moved("main", {0, 0});
  EXPECT_EQ(remembered(), initial);
  main.minimized = false;

  // A geometry query that fails drops the event.
  h_.backend().fail("scale_factor", "gone");
  h_.moved("main", {1, 1});
  EXPECT_EQ(remembered(), initial);
  h_.backend().fail("scale_factor", std::nullopt);

  // A failing state query counts as "no".
  h_.backend().fail("is_maximized", "gone");
  main.inner_size = {1000, 700};
  h_.moved("main", {3, 4});
  EXPECT_EQ(remembered(), (WindowFrame{3, 4, 1000, 700}));
}

// Closing any window saves at once, so the file already exists before the pump. The close itself
// is prevented, and the window is hidden through a queued message. The loop keeps running, and the
// other window stays visible.
TEST_F(FrameMemory, CloseRequestSavesHidesAndKeepsTheWindowOpen) {
  start_restored();
  make_window("main").visible = true;
  make_window("other").visible = true;
  h_.backend().clear_messages();

  const shell::WindowEvent event = h_.close_requested("other");
  EXPECT_TRUE(event.close_prevented());
  EXPECT_TRUE(std::filesystem::exists(frame_file()));
  h_.pump();
  EXPECT_EQ(h_.backend().messages(), (std::vector<HeadlessMessage>{{"hide", "other", ""}}));
  EXPECT_FALSE(h_.backend().window("other")->visible);
  EXPECT_TRUE(h_.backend().window("main")->visible);
  EXPECT_FALSE(h_.loop_ended());
}

TEST_F(FrameMemory, FocusLossSavesAndFocusOfAnyWindowClearsTheDockBadge) {
  start_restored();
  make_window("main");
  make_window("other");
  // Gaining focus only queues the badge reset, for either label. It writes no file.
  for (const char* label : {"main", "other"}) {
    SCOPED_TRACE(label);
    h_.backend().clear_messages();
    h_.focused(label, true);
    h_.pump();
    EXPECT_FALSE(std::filesystem::exists(frame_file()));
    EXPECT_EQ(h_.backend().messages(),
              (std::vector<HeadlessMessage>{{"set_dock_badge", "", "none"}}));
  }
  // Losing focus saves the main window's frame, whichever window lost it.
  h_.focused("other", false);
  EXPECT_EQ(read_file(frame_file()), R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
}

// The close request saves the frame at (10, 20). The later move of the now hidden window still
// updates the memory, and exit saves (30, 40).
TEST_F(FrameMemory, ExitSavesTheLastFrameEvenWhenTheWindowIsHidden) {
  start_restored();
  make_window("main").inner_size = {1000, 700};
  h_.moved("main", {10, 20});
  h_.close_requested("main");
  h_.moved("main", {30, 40});
  EXPECT_EQ(read_file(frame_file()), R"({"height":700.0,"width":1000.0,"x":10.0,"y":20.0})");
  EXPECT_EQ(h_.exit(), 0);
  EXPECT_EQ(read_file(frame_file()), R"({"height":700.0,"width":1000.0,"x":30.0,"y":40.0})");
}

TEST_F(FrameMemory, AFolderThatCannotBeWrittenGivesOneLineAndNothingElse) {
  // The data folder's parent is a regular file, so the folder cannot be made (this holds for
  // root too, unlike permission bits).
  write_file(dir_.path() / "plain-file", "x");
  h_.backend().set_primary_monitor(monitor(0, 0, 1920, 1080));
  // Each of the two saves, the explicit one and the one on focus loss, fails with ENOTDIR and logs
  // its own line. Nothing is created, and "plain-file" keeps its byte.
  start(dir_.path() / "plain-file" / "data");
  restore_window_frame(h_.app());
  save_window_frame(h_.app());
  h_.focused("main", false);
  // One line for each save, and nothing else.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "could not remember the window's size: Not a directory",
                              "could not remember the window's size: Not a directory",
                          }));
  EXPECT_EQ(test::folder_entries(dir_.path()), std::vector<std::string>{"plain-file"});
  EXPECT_EQ(read_file(dir_.path() / "plain-file"), "x");
  // The frame stays in memory for the next save.
  EXPECT_EQ(remembered(), (WindowFrame{240, 76, 1440, 900}));
}

// With a folder in its place, restore logs that the frame file is ignored. The save writes the
// ".part" file, but the rename onto a non-empty folder fails with EISDIR, so ".part" is left
// behind with the new bytes.
TEST_F(FrameMemory, AFailedRenameLeavesTheOldFileAndTheTemporaryFile) {
  // A folder in the frame file's place cannot be replaced by a file.
  std::filesystem::create_directories(frame_file() / "inside");
  start_restored();
  save_window_frame(h_.app());
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "saved window frame ignored: " + frame_file().string() + " is not a regular file",
                "could not remember the window's size: Is a directory"}));
  EXPECT_TRUE(std::filesystem::is_directory(frame_file() / "inside"));
  EXPECT_EQ(read_file(dir_.path() / "window-frame.json.part"),
            R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
}

// Once the mutex is poisoned, a move must not update the frame and a save must not write it. The
// guard still gives access to the last frame, which is the default one.
TEST_F(FrameMemory, APoisonedFrameIsNeitherChangedNorSaved) {
  start_restored();
  auto* state = h_.app().try_state<WindowFrameState>();
  test::poison(state->frame);
  EXPECT_TRUE(state->frame.is_poisoned());
  make_window("main").inner_size = {1000, 700};
  h_.moved("main", {10, 20});
  save_window_frame(h_.app());
  EXPECT_FALSE(std::filesystem::exists(frame_file()));
  auto guard = state->frame.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, (WindowFrame{240, 76, 1440, 900}));
}

}  // namespace
}  // namespace velto::lib
