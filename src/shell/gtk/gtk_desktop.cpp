// Desktop services of the session: notifications, the launcher entry's badge, the file manager,
// default handlers for addresses, the user's folders, and starting the program again.
#include <gio/gio.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <system_error>

#include "base/file.h"
#include "base/log.h"
#include "base/process.h"
#include "shell/gtk/gtk_internal.h"

// The environment passed to posix_spawn in start_again, so the new process starts with this
// process's variables.
extern char** environ;

namespace velto::shell::gtk {

namespace {

// Each synchronous D-Bus call below waits at most five seconds, which bounds how long a missing or
// stuck service blocks the caller.
constexpr int DBUS_TIMEOUT_MS = 5000;

// Frees `error` and returns its message, or `fallback` when there is no error or no message; the
// caller must not touch `error` afterwards.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// On success the caller owns a reference to the connection and must drop it with g_object_unref,
// as every caller here does on each path.
Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return err(take_error(error, "no session bus"));
  return bus;
}

}  // namespace

// Returns why there is no usable session bus, or none when one connects; a "bus" file in the
// user's runtime folder stands in for an unset address.
std::optional<std::string> session_bus_problem() {
  // Without an address GLib would try to start a bus of its own; that is no session to share.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    std::string runtime = g_get_user_runtime_dir();
    if (!g_file_test((runtime + "/bus").c_str(), G_FILE_TEST_EXISTS)) {
      return std::string("DBUS_SESSION_BUS_ADDRESS is not set");
    }
  }
  // Connects once only to prove the bus answers, then drops the connection again.
  auto bus = session_bus();
  if (!bus) return bus.error().text();
  g_object_unref(*bus);
  return std::nullopt;
}

Status notify(const std::string& app_name, const std::string& title, const std::string& body) {
  auto bus = session_bus();
  if (!bus) return err("notifications are unavailable: " + bus.error().text());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  // Replaces id 0 asks for a new notification, -1 leaves its expiry to the server, and the
  // returned notification id is discarded.
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &error);
  g_object_unref(*bus);
  if (!reply) return err("the notification was not shown: " + take_error(error, "no reply"));
  g_variant_unref(reply);
  return {};
}

Status launch_default_for_uri(const std::string& uri) {
  if (uri.empty()) return err("no address to open");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return err(take_error(error, "no application opens this address"));
  }
  return {};
}

Status show_items(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolves links and fails for a path that does not exist, so a missing item is reported before
  // any D-Bus call.
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return err(path.string() + ": " + ec.message());
  char* uri = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
  if (!uri) return err(path.string() + ": not a valid file name");
  std::string file_uri = uri;
  g_free(uri);

  std::string shown_error;
  // First asks the file manager service to show the single item; its error text is kept so a
  // failed fallback can report both causes.
  if (auto bus = session_bus(); bus.ok()) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &error);
    g_object_unref(*bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    shown_error = take_error(error, "no file manager");
  } else {
    shown_error = bus.error().text();
  }
  // No file manager service: open the folder itself.
  char* folder = g_filename_to_uri(canonical.parent_path().c_str(), nullptr, nullptr);
  // A parent that cannot become a URI gives an empty address, which launch_default_for_uri
  // refuses, so the error reads like "no file manager; no address to open".
  std::string folder_uri = folder ? folder : "";
  g_free(folder);
  if (Status st = launch_default_for_uri(folder_uri); !st) {
    return err(shown_error + "; " + st.error().text());
  }
  return {};
}

Status launcher_entry_update(const std::string& app_id, std::optional<int64_t> count) {
  auto bus = session_bus();
  if (!bus) return err("the badge is unavailable: " + bus.error().text());
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  std::string app_uri = "application://" + app_id + ".desktop";
  GError* error = nullptr;
  gboolean sent =
      g_dbus_connection_emit_signal(*bus, nullptr, "/com/canonical/unity/launcherentry/velto",
                                    "com.canonical.Unity.LauncherEntry", "Update",
                                    g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error);
  // A null destination broadcasts the signal; the flush sends it before the connection is dropped,
  // even if the process ends right after.
  if (sent) g_dbus_connection_flush_sync(*bus, nullptr, nullptr);
  g_object_unref(*bus);
  if (!sent) return err(take_error(error, "the badge was not sent"));
  return {};
}

Result<std::filesystem::path> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; an unset, empty or relative value falls back to
  // ~/.local/share.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = g_get_home_dir();
  if (!home || !*home) return err("the home folder is unknown");
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> user_download_dir() {
  // Rereads the user's folder settings so a Downloads folder changed since start is seen.
  g_reload_user_special_dirs_cache();
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return std::filesystem::path(dir);
  }
  const char* home = g_get_home_dir();
  if (!home || !*home) return err("the home folder is unknown");
  return std::filesystem::path(home) / "Downloads";
}

std::vector<std::string> process_arguments() {
  // The kernel bounds the argument list far below this.
  constexpr size_t CMDLINE_MAX_BYTES = 16 * 1024 * 1024;
  const std::string all =
      read_regular_file("/proc/self/cmdline", CMDLINE_MAX_BYTES).value_or(std::string());
  std::vector<std::string> args;
  std::string cur;
  // Each argument ends with a NUL: "velto\0--x\0" gives ["velto", "--x"], empty arguments between
  // NULs are kept, and a last piece without its NUL is kept too.
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  return args;
}

Status start_again(const std::string& app_id, const std::vector<std::string>& arguments) {
  // The new process must become the first instance: give up the name before starting it.
  if (!app_id.empty()) {
    if (auto bus = session_bus(); bus.ok()) {
      // The reply and any error are ignored: starting again goes ahead whether or not the name was
      // held.
      GVariant* reply = g_dbus_connection_call_sync(
          *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", app_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          DBUS_TIMEOUT_MS, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      // Sends the release to the bus before the new process starts and asks for the name.
      g_dbus_connection_flush_sync(*bus, nullptr, nullptr);
      g_object_unref(*bus);
    }
  }
  // The path taken at start: after an update the system names the moved-aside old program.
  const auto& running = executable_path();
  if (!running) return err("cannot find the running program");
  const std::filesystem::path& exe = *running;
  std::vector<std::string> args = process_arguments();
  // The new process gets the same argv[0] this one was started with, or the executable's path when
  // that is unknown.
  std::string name = args.empty() ? exe.string() : args.front();
  std::vector<char*> argv{name.data()};
  // A copy, because argv needs writable char pointers into strings that live until the spawn.
  std::vector<std::string> rest = arguments;
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns as soon as the process is created without waiting for it; a nonzero rc is an errno
  // value turned into text below.
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return err("cannot start " + exe.string() + ": " + std::generic_category().message(rc));
  return {};
}

}  // namespace velto::shell::gtk
