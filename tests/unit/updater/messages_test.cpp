// What the updater tells the user for each result of a check: every row of the message tables,
// word for word, with its three flags; the restart item's text and the `update://ready` payload.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "updater/messages.h"

namespace velto::updater {
namespace {

// Checks the exact words the updater shows for each check result against fixed expectations.
// rows() pairs an outcome and a MessageContext with the expected UpdateMessage, or with no message
// at all. One test feeds each row through compose_update_message together with SETTINGS, and
// expect_message compares the title, the text and three flags. Other tests cover values containing
// braces, feed_error_message for each UpdateErrorKind, the restart item's label and the ready
// payload. SETTINGS supplies the download address and the help address, and the expected texts
// quote them word for word.
const MessageSettings SETTINGS{"example.test/download/mac", "help@example.test"};

// One table entry: name only labels failures through SCOPED_TRACE, and an empty expected means the
// outcome must produce no message.
struct Row {
  const char* name;
  UpdateOutcome outcome;
  MessageContext context;
  std::optional<UpdateMessage> expected;
};

// The version is always "0.2.0", and the booleans fill the context in this order after it, so
// ctx(false, false, false, true) sets only the last one and ctx(true) sets only the first.
MessageContext ctx(bool manual = false, bool first_cannot = false, bool first_macos = false,
                   bool gone = false) {
  return MessageContext{"0.2.0", manual, first_cannot, first_macos, gone};
}

// Pairs of rows differ in one input to show what it changes. The two app-file-moved rows differ
// only in first_cannot, and only their first flag changes (true, then false). The manual and
// routine Installed rows differ only in their text. The " 15.0" row shows the required version is
// inserted with its leading space, in two places.
std::vector<Row> rows() {
  using R = NotInstalledReason;
  using C = CannotSelfUpdateReason;
  // Texts that two rows share.
  const std::string moved =
      "Velto's app file is no longer where it was (an earlier update didn't complete). Keep this "
      "window open, download Velto 0.3.0 from example.test/download/mac, and drag it to "
      "Applications.";
  // Shared by the NotAvailable and DidNotComplete rows whose context sets gone. With gone set,
  // both reasons give this same text and title. The FailedCheck row sets gone too, yet keeps its
  // own text.
  const std::string gone =
      "The update didn't complete and Velto's app file is no longer where it was. Keep this "
      "window open, download Velto 0.3.0 from example.test/download/mac, and drag it to "
      "Applications.";
  // The three trailing booleans of each UpdateMessage are the flags that expect_message compares
  // one by one. FailedEarlier and Busy expect std::nullopt: no message is composed for them.
  return {
      {"up to date", UpToDate{}, ctx(true),
       UpdateMessage{"Velto is up to date", "You're on the latest version (0.2.0).", false, false,
                     false}},
      {"installed, manual", Installed{"0.3.0"}, ctx(true),
       UpdateMessage{"Velto 0.3.0 is ready",
                     "It's installed. Restart now, or later from the Velto menu.", true, false,
                     true}},
      {"installed, routine", Installed{"0.3.0"}, ctx(false),
       UpdateMessage{"Velto 0.3.0 is ready",
                     "It's installed and waiting. Choose Restart to Update from the Velto menu "
                     "when you're ready.",
                     true, false, true}},
      {"already waiting", AlreadyWaiting{}, ctx(true),
       UpdateMessage{"Velto update ready", "A new version is installed and waiting.", false, false,
                     true}},
      {"app file moved, first", CannotSelfUpdate{"0.3.0", C::AppFileMoved}, ctx(false, true),
       UpdateMessage{"Velto 0.3.0 is available", moved, true, true, false}},
      {"app file moved, not first", CannotSelfUpdate{"0.3.0", C::AppFileMoved}, ctx(false),
       UpdateMessage{"Velto 0.3.0 is available", moved, false, true, false}},
      {"read-only volume", CannotSelfUpdate{"0.3.0", C::ReadOnlyVolume}, ctx(false, true),
       UpdateMessage{"Velto 0.3.0 is available",
                     "Velto is running from the disk image or straight from Downloads, so it "
                     "can't update itself. Move Velto to your Applications folder and open it "
                     "from there.",
                     true, false, false}},
      {"folder not writable", CannotSelfUpdate{"0.3.0", C::FolderNotWritable}, ctx(false, true),
       UpdateMessage{"Velto 0.3.0 is available",
                     "Velto is in a folder your account can't change, so it can't update itself. "
                     "An administrator can install the new version from "
                     "example.test/download/mac.",
                     true, false, false}},
      {"cannot replace", CannotSelfUpdate{"0.3.0", C::CannotReplace}, ctx(false, false),
       UpdateMessage{"Velto 0.3.0 is available",
                     "Velto can't replace itself where it's installed (it isn't writable by your "
                     "account, or it's on another disk). Download the new version from "
                     "example.test/download/mac.",
                     false, false, false}},
      {"needs newer system, running known",
       NeedsNewerMacOS{"0.3.0", "15.0", std::vector<uint32_t>{14, 7, 1}}, ctx(false, false, true),
       UpdateMessage{"Velto 0.3.0 needs macOS 15.0",
                     "This Mac runs macOS 14.7.1, so Velto will stay on its current version "
                     "here. Update macOS to get new versions of Velto.",
                     true, false, false}},
      {"needs newer system, running unreadable", NeedsNewerMacOS{"0.3.0", " 15.0", std::nullopt},
       ctx(false, false, false),
       UpdateMessage{"Couldn't confirm this Mac can run Velto 0.3.0",
                     "Velto 0.3.0 needs macOS  15.0 or later, and this Mac's version couldn't be "
                     "read, so Velto stayed on its current version. If your macOS is  15.0 or "
                     "later, download the new version from example.test/download/mac.",
                     false, false, false}},
      {"needs newer system, empty running list",
       NeedsNewerMacOS{"0.3.0", "15", std::vector<uint32_t>{}}, ctx(false, false, true),
       UpdateMessage{"Velto 0.3.0 needs macOS 15",
                     "This Mac runs macOS , so Velto will stay on its current version here. "
                     "Update macOS to get new versions of Velto.",
                     true, false, false}},
      {"failed security check (app file gone is not looked at)",
       NotInstalled{"0.3.0", R::FailedCheck, false}, ctx(true, false, false, true),
       UpdateMessage{"Velto 0.3.0 was not installed",
                     "The update didn't pass Velto's security check, so it was not installed. "
                     "Nothing on this Mac changed, and the Velto you have keeps working. If you "
                     "see this more than once, write to help@example.test.",
                     false, false, false}},
      {"failed check after install, removed",
       NotInstalled{"0.3.0", R::FailedCheckAfterInstall, true}, ctx(false, false, false, true),
       UpdateMessage{"Velto 0.3.0 was not installed",
                     "The update failed Velto's security check after it was written to this Mac, "
                     "so Velto removed it. Keep this window open, download Velto from "
                     "example.test/download/mac, and drag it to Applications.",
                     true, true, false}},
      {"failed check after install, not removed",
       NotInstalled{"0.3.0", R::FailedCheckAfterInstall, false}, ctx(),
       UpdateMessage{"Velto 0.3.0 was not installed",
                     "The update failed Velto's security check after it was written to this Mac, "
                     "and Velto could not remove it. Keep this window open, move Velto in your "
                     "Applications folder to the Trash, then download it again from "
                     "example.test/download/mac.",
                     true, true, false}},
      {"not available, app file gone", NotInstalled{"0.3.0", R::NotAvailable, false},
       ctx(false, false, false, true),
       UpdateMessage{"Couldn't install Velto 0.3.0", gone, true, true, false}},
      {"did not complete, app file gone", NotInstalled{"0.3.0", R::DidNotComplete, false},
       ctx(true, false, false, true),
       UpdateMessage{"Couldn't install Velto 0.3.0", gone, true, true, false}},
      {"did not complete", NotInstalled{"0.3.0", R::DidNotComplete, false}, ctx(),
       UpdateMessage{"Couldn't install Velto 0.3.0",
                     "The download or install didn't complete. Download Velto 0.3.0 from "
                     "example.test/download/mac instead.",
                     true, false, false}},
      {"not available", NotInstalled{"0.3.0", R::NotAvailable, false}, ctx(),
       UpdateMessage{"Velto 0.3.0 isn't available",
                     "Velto 0.3.0 isn't available to download right now. Velto will pick up the "
                     "next release automatically; nothing to do on your side.",
                     false, false, false}},
      {"failed earlier", FailedEarlier{"0.3.0"}, ctx(true), std::nullopt},
      {"download kept dropping", DownloadKeptDropping{"0.3.0"}, ctx(),
       UpdateMessage{"Couldn't finish downloading Velto 0.3.0",
                     "The download kept dropping. Velto will keep trying in the background; "
                     "check your connection, or get it from example.test/download/mac.",
                     false, false, false}},
      {"busy", Busy{}, ctx(true), std::nullopt},
  };
}

// Compares field by field rather than whole messages, so a failure names the one field that
// differs.
void expect_message(const std::optional<UpdateMessage>& got,
                    const std::optional<UpdateMessage>& expected) {
  // A fatal assertion here returns only from this helper. The calling loop goes on to the next
  // row, and got is never dereferenced when the two disagree on presence.
  ASSERT_EQ(got.has_value(), expected.has_value());
  // Both are empty, which is the expected result for FailedEarlier and Busy, so there is nothing
  // more to compare.
  if (!expected) return;
  EXPECT_EQ(got->title, expected->title);
  EXPECT_EQ(got->text, expected->text);
  EXPECT_EQ(got->notify_in_background, expected->notify_in_background);
  EXPECT_EQ(got->needs_attention, expected->needs_attention);
  EXPECT_EQ(got->offers_restart, expected->offers_restart);
}

// All rows run inside one test, so SCOPED_TRACE is what ties each failure to its row.
TEST(UpdateMessages, EveryOutcomeHasItsMessageWordForWord) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    expect_message(compose_update_message(row.outcome, row.context, SETTINGS), row.expected);
  }
}

// A value that looks like a placeholder is set in as it is and never filled in again.
TEST(UpdateMessages, ValuesAreSetInAsTheyAre) {
  // "{}" inside the version comes out unchanged in the title, so inserted values are not formatted
  // a second time.
  const auto m = compose_update_message(Installed{"1.0.0-{}"}, ctx(true), SETTINGS);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->title, "Velto 1.0.0-{} is ready");
  // The context is built from two fields only, so its later members are value-initialised, giving
  // false for any boolean among them. "{}" as the current version appears literally inside the
  // parentheses.
  const auto up = compose_update_message(UpToDate{}, MessageContext{"{}", true}, SETTINGS);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->text, "You're on the latest version ({}).");
}

// Each kind has its own title and text, and all three share the same false flags. Network and
// FeedNoAnswer promise another try, while Feed points to the download address from SETTINGS.
TEST(UpdateMessages, FailedChecksHaveTheirKindsMessage) {
  struct Case {
    UpdateErrorKind kind;
    const char* title;
    const char* text;
  };
  for (const Case& c :
       {Case{UpdateErrorKind::Network, "Couldn't check for updates",
             "Velto will try again later. Check your connection if this keeps happening."},
        Case{UpdateErrorKind::Feed, "Couldn't read the update feed",
             "That's on our side, not yours. The latest version is always at "
             "example.test/download/mac."},
        Case{UpdateErrorKind::FeedNoAnswer, "Couldn't get an answer from the update feed",
             "Velto will try again later. The latest version is always at "
             "example.test/download/mac."}}) {
    SCOPED_TRACE(c.title);
    // The expected message is built with the three flags all false, so none of the feed errors
    // notifies in the background, asks for attention or offers a restart.
    expect_message(feed_error_message(c.kind, SETTINGS),
                   UpdateMessage{c.title, c.text, false, false, false});
  }
}

TEST(UpdateMessages, RestartItemTextAndReadyPayload) {
  // The version is placed at the end of a fixed label.
  EXPECT_EQ(restart_item_text("0.3.0"), "Restart to Update to Velto 0.3.0");
  // The payload serialises compactly, with no spaces, as a one-key object.
  EXPECT_EQ(version_payload("0.3.0").dump(), R"({"version":"0.3.0"})");
  // Quotes inside the version are escaped in the JSON rather than ending the string early.
  EXPECT_EQ(version_payload("1.0.0-\"beta\"").dump(), R"({"version":"1.0.0-\"beta\""})");
  // The event name is pinned so the payload's receiver and this constant cannot drift apart
  // unnoticed.
  EXPECT_EQ(UPDATE_READY_EVENT, "update://ready");
}

}  // namespace
}  // namespace velto::updater
