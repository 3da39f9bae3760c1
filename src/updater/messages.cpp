/*
 * Turns each result of an update check into a title, a text and three flags (notify in the
 * background, needs attention, offers a restart), then shows it according to those flags.
 * compose_update_message dispatches on the UpdateOutcome variant and feed_error_message on the
 * error kind, both from plain setting strings. report_update_result reads the flags and picks a
 * restart offer, a blocking dialog on the main window, a system notification or nothing. The
 * remaining helpers change menu items on the main thread and build the restart item's text and the
 * ready event.
 */
#include "updater/messages.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "base/log.h"
#include "context/app_context.h"
#include "shell/components/components.h"

namespace velto::updater {

namespace {

// Each "{}" of the pattern, in order, takes the next value; values are inserted as they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  size_t at = 0;
  while (true) {
    const size_t slot = pattern.find("{}", at);
    // Stops at the first missing slot or value, so extra values are dropped and extra "{}" stay
    // literal: for fill("a {} b {}", {"x"}) the first slot at 2 gives "a x" and at = 4, then the
    // slot at 7 meets the end of the values and " b {}" is appended unchanged, giving "a x b {}".
    if (slot == std::string_view::npos || value == values.end()) break;
    out.append(pattern.substr(at, slot - at));
    out.append(*value++);
    // Skips the slot's two characters; the search goes on in the pattern only, so a value that
    // holds "{}" is never filled.
    at = slot + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

// Dots go between the numbers only: {12, 7, 1} gives "12.7.1", and an empty list gives an empty
// string.
std::string dotted(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(numbers[i]);
  }
  return out;
}

// Brace initialisation is positional, so the three booleans land in UpdateMessage's members after
// title and text in declaration order; every call below passes notify, attention, restart.
UpdateMessage message(std::string title, std::string text, bool notify, bool attention,
                      bool restart) {
  return UpdateMessage{std::move(title), std::move(text), notify, attention, restart};
}

}  // namespace

// Copies the two build settings out of the application context, so the builders below work on
// plain strings.
MessageSettings message_settings(const shell::AppHandle& app) {
  const Settings& settings = app.context().settings;
  return MessageSettings{settings.download_page, settings.support_address};
}

std::optional<UpdateMessage> compose_update_message(const UpdateOutcome& outcome,
                                                    const MessageContext& context,
                                                    const MessageSettings& settings) {
  const std::string_view page = settings.download_page;
  // Each alternative picks its branch at compile time through if constexpr; the final else takes
  // every alternative not named before it.
  return std::visit(
      [&](const auto& o) -> std::optional<UpdateMessage> {
        using T = std::decay_t<decltype(o)>;
        // All flags false: a routine check stays silent, so this text is seen only after a manual
        // check.
        if constexpr (std::is_same_v<T, UpToDate>) {
          return message("Velto is up to date",
                         fill("You're on the latest version ({}).", {context.running_version}),
                         false, false, false);
        } else if constexpr (std::is_same_v<T, Installed>) {
          // Notifies in the background and offers a restart; a manual check shows the text in a
          // Restart Now / Later dialog when the main window exists, hence the different wording.
          return message(fill("Velto {} is ready", {o.version}),
                         context.manual
                             ? "It's installed. Restart now, or later from the Velto menu."
                             : "It's installed and waiting. Choose Restart to Update from the "
                               "Velto menu when you're ready.",
                         true, false, true);
        } else if constexpr (std::is_same_v<T, AlreadyWaiting>) {
          return message("Velto update ready", "A new version is installed and waiting.", false,
                         false, true);
        } else if constexpr (std::is_same_v<T, CannotSelfUpdate>) {
          const std::string title = fill("Velto {} is available", {o.version});
          // Background notification follows context.first_cannot_update; a manual check shows the
          // message whatever that flag is.
          const bool first = context.first_cannot_update;
          switch (o.reason) {
            // The only reason here that needs attention: in the background it opens a dialog on
            // the main window instead of a notification.
            case CannotSelfUpdateReason::AppFileMoved:
              return message(title,
                             fill("Velto's app file is no longer where it was (an earlier update "
                                  "didn't complete). Keep this window open, download Velto {} "
                                  "from {}, and drag it to Applications.",
                                  {o.version, page}),
                             first, true, false);
            case CannotSelfUpdateReason::ReadOnlyVolume:
              return message(title,
                             "Velto is running from the disk image or straight from Downloads, so "
                             "it can't update itself. Move Velto to your Applications folder and "
                             "open it from there.",
                             first, false, false);
            case CannotSelfUpdateReason::FolderNotWritable:
              return message(title,
                             fill("Velto is in a folder your account can't change, so it can't "
                                  "update itself. An administrator can install the new version "
                                  "from {}.",
                                  {page}),
                             first, false, false);
            case CannotSelfUpdateReason::CannotReplace:
              return message(title,
                             fill("Velto can't replace itself where it's installed (it isn't "
                                  "writable by your account, or it's on another disk). Download "
                                  "the new version from {}.",
                                  {page}),
                             first, false, false);
          }
          // Reached only with a reason outside the four named ones; then there is no message.
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, NeedsNewerMacOS>) {
          const bool first = context.first_needs_newer_macos;
          // With the running version known it is shown dotted, e.g. {12, 7} as "macOS 12.7".
          if (o.running) {
            return message(fill("Velto {} needs macOS {}", {o.version, o.required}),
                           fill("This Mac runs macOS {}, so Velto will stay on its current "
                                "version here. Update macOS to get new versions of Velto.",
                                {dotted(*o.running)}),
                           first, false, false);
          }
          // o.required fills two slots, so the four values match the four "{}" in order.
          return message(fill("Couldn't confirm this Mac can run Velto {}", {o.version}),
                         fill("Velto {} needs macOS {} or later, and this Mac's version couldn't "
                              "be read, so Velto stayed on its current version. If your macOS is "
                              "{} or later, download the new version from {}.",
                              {o.version, o.required, o.required, page}),
                         first, false, false);
        } else if constexpr (std::is_same_v<T, NotInstalled>) {
          const std::string not_installed = fill("Velto {} was not installed", {o.version});
          switch (o.reason) {
            // Failed before installation, so nothing changed and nothing is notified in the
            // background.
            case NotInstalledReason::FailedCheck:
              return message(not_installed,
                             fill("The update didn't pass Velto's security check, so it was not "
                                  "installed. Nothing on this Mac changed, and the Velto you have "
                                  "keeps working. If you see this more than once, write to {}.",
                                  {settings.support_address}),
                             false, false, false);
            // Notify and attention both set: in the background this opens a dialog; the text
            // depends on whether the rejected bundle was removed.
            case NotInstalledReason::FailedCheckAfterInstall:
              if (o.removed) {
                return message(not_installed,
                               fill("The update failed Velto's security check after it was "
                                    "written to this Mac, so Velto removed it. Keep this window "
                                    "open, download Velto from {}, and drag it to Applications.",
                                    {page}),
                               true, true, false);
              }
              return message(not_installed,
                             fill("The update failed Velto's security check after it was written "
                                  "to this Mac, and Velto could not remove it. Keep this window "
                                  "open, move Velto in your Applications folder to the Trash, "
                                  "then download it again from {}.",
                                  {page}),
                             true, true, false);
            // These two fall through to the checks below, where app_file_gone outranks either
            // reason.
            case NotInstalledReason::NotAvailable:
            case NotInstalledReason::DidNotComplete:
              break;
          }
          if (context.app_file_gone) {
            return message(fill("Couldn't install Velto {}", {o.version}),
                           fill("The update didn't complete and Velto's app file is no longer "
                                "where it was. Keep this window open, download Velto {} from {}, "
                                "and drag it to Applications.",
                                {o.version, page}),
                           true, true, false);
          }
          // An incomplete download or install notifies without needing attention; NotAvailable,
          // and any reason outside the named ones, gets the silent message below.
          if (o.reason == NotInstalledReason::DidNotComplete) {
            return message(fill("Couldn't install Velto {}", {o.version}),
                           fill("The download or install didn't complete. Download Velto {} from "
                                "{} instead.",
                                {o.version, page}),
                           true, false, false);
          }
          return message(fill("Velto {} isn't available", {o.version}),
                         fill("Velto {} isn't available to download right now. Velto will pick "
                              "up the next release automatically; nothing to do on your side.",
                              {o.version}),
                         false, false, false);
        } else if constexpr (std::is_same_v<T, DownloadKeptDropping>) {
          // Silent in the background; the routine loop goes on after ROUTINE_INTERVAL since this
          // outcome does not end it.
          return message(fill("Couldn't finish downloading Velto {}", {o.version}),
                         fill("The download kept dropping. Velto will keep trying in the "
                              "background; check your connection, or get it from {}.",
                              {page}),
                         false, false, false);
        } else {
          // FailedEarlier and Busy.
          return std::nullopt;
        }
      },
      outcome);
}

// All flags are false here, so these are shown only for a manual check. FeedNoAnswer, and any kind
// outside the named ones, end at the shared message after the switch.
UpdateMessage feed_error_message(UpdateErrorKind kind, const MessageSettings& settings) {
  switch (kind) {
    case UpdateErrorKind::Network:
      return message("Couldn't check for updates",
                     "Velto will try again later. Check your connection if this keeps happening.",
                     false, false, false);
    case UpdateErrorKind::Feed:
      return message("Couldn't read the update feed",
                     fill("That's on our side, not yours. The latest version is always at {}.",
                          {settings.download_page}),
                     false, false, false);
    case UpdateErrorKind::FeedNoAnswer:
      break;
  }
  return message("Couldn't get an answer from the update feed",
                 fill("Velto will try again later. The latest version is always at {}.",
                      {settings.download_page}),
                 false, false, false);
}

void report_update_result(const shell::AppHandle& app, bool manual, const UpdateMessage& message) {
  if (manual) {
    // A manual check always shows something; without a restart offer it is a dialog that brings
    // the main window forward.
    if (!message.offers_restart) {
      show_message_dialog(app, true, message.title, message.text);
      return;
    }
    // The restart offer is a dialog on the main window; without one the user gets a notification
    // and no restart choice.
    std::optional<shell::Window> main = app.get_window(std::string(shell::MAIN_WINDOW_LABEL));
    if (!main) {
      show_notification(app, message.title, message.text);
      return;
    }
    shell::bring_main_window_to_front(app);
    shell::MessageDialog offer{message.title, message.text, std::string(RESTART_NOW_LABEL),
                               std::string(LATER_LABEL), main};
    // Blocks this thread until answered; the application restarts only when blocking_show returns
    // true.
    if (shell::blocking_show(app, std::move(offer))) app.restart();
    return;
  }
  // In the background offers_restart is not read: only notify_in_background and needs_attention
  // choose what appears.
  if (!message.notify_in_background) return;
  if (message.needs_attention) {
    show_message_dialog(app, false, message.title, message.text);
  } else {
    show_notification(app, message.title, message.text);
  }
}

void show_message_dialog(const shell::AppHandle& app, bool bring_to_front, const std::string& title,
                         const std::string& text) {
  std::optional<shell::Window> main = app.get_window(std::string(shell::MAIN_WINDOW_LABEL));
  if (!main) {
    show_notification(app, title, text);
    return;
  }
  // Manual checks pass true; background messages only show and unminimize the window, ignoring
  // whether either succeeds.
  if (bring_to_front) {
    shell::bring_main_window_to_front(app);
  } else {
    (void)main->show();
    (void)main->unminimize();
  }
  (void)shell::blocking_show(app,
                             shell::MessageDialog{title, text, std::nullopt, std::nullopt, main});
}

void show_notification(const shell::AppHandle& app, const std::string& title,
                       const std::string& body) {
  // A failed notification is written to standard error only; callers get no status.
  if (Status shown = shell::show_system_notification(app, title, body); !shown) {
    print_stderr("updater: notification failed: " + shown.error().text());
  }
}

namespace {

// Runs a change of a menu item on the main thread and waits for it. The closure owns all it
// uses: when the wait gives up, it may still run later.
Status change_on_main_thread(const shell::AppHandle& app, std::function<Status()> change) {
  // The result cell is shared with the closure, so a closure that runs after this function has
  // returned still writes into live memory.
  auto changed = std::make_shared<Status>();
  Status ran =
      app.run_on_main_thread([changed, change = std::move(change)] { *changed = change(); });
  // On a failed run_on_main_thread its status is returned and the change's result is not read.
  if (!ran) return ran;
  return *changed;
}

}  // namespace

Status set_menu_item_text(const shell::AppHandle& app, const shell::MenuItem& item,
                          std::string text) {
  return change_on_main_thread(app, [item, text = std::move(text)] { return item.set_text(text); });
}

Status set_menu_item_enabled(const shell::AppHandle& app, const shell::MenuItem& item,
                             bool enabled) {
  return change_on_main_thread(app, [item, enabled] { return item.set_enabled(enabled); });
}

// For "2.1.0" this gives "Restart to Update to Velto 2.1.0".
std::string restart_item_text(std::string_view version) {
  return fill("Restart to Update to Velto {}", {version});
}

nlohmann::json version_payload(const std::string& version) {
  return nlohmann::json{{"version", version}};
}

Status announce_update_ready(const shell::AppHandle& app, const nlohmann::json& payload) {
  return app.emit(std::string(UPDATE_READY_EVENT), payload);
}

}  // namespace velto::updater
