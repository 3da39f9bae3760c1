// A small program on the real window shell (GTK backend, shell core, components, the real
// permission manifest) whose local asset page is a test page: it shows how the command bridge
// judges the shell's own local pages, which the real program only uses for its offline page.
//
//   velto_e2e_shell_probe <start address> <application host> <certificate>
//
// Once its window is built it also sets the application's badge to 7 and installs a menu bar
// with one item ("Probe Item", CmdOrCtrl+Shift+P, reported as "menu event: probe-item" on
// standard error), the standard Quit and Close Window items; a close request is refused and
// written down. Downloads are saved under the proposed name with "probe-" in front, in a file the
// probe makes for each; each request and each end is written as a line on standard error, and a
// saved file is shown in the file manager. With a fourth argument, a folder, it writes its process
// id there as "<n>.pid" (n = how many it found) and, when it is the first, restarts itself once a
// file named "restart" appears in that folder (the test makes it when it has seen the first
// instance's page report, so the restart never cuts that page short).
#include <brotli/encode.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/new_file.h"
#include "context/app_context.h"
#include "lib/run.h"
#include "shell/app.h"
#include "shell/components/components.h"
#include "shell/gtk/gtk_backend.h"

namespace {

// The local test page: calls a core command that only local pages may call and reports the
// answer to the stand-in.
std::string local_page(const std::string& app_host) {
  std::string report = "https://" + app_host + "/report?name=";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Local probe</title></head>"
         "<body><h1>Local probe</h1><script>"
         "function report(name, value) {"
         "  fetch('" +
         report +
         "' + name, {method: 'POST', mode: 'no-cors', body: String(value)});"
         "}"
         "var v = window.__VELTO__;"
         "if (!v) report('local', 'no page api');"
         "else {"
         "  v.core.invoke('plugin:window|title', {}).then("
         "    function (r) { report('local', 'resolved:' + JSON.stringify(r)); },"
         "    function (e) { report('local', 'rejected:' + e); });"
         "  v.core.invoke('plugin:notification|notify', {title: 'Probe', body: 'hello'}).then("
         "    function (r) { report('notify', 'resolved:' + JSON.stringify(r)); },"
         "    function (e) { report('notify', 'rejected:' + e); });"
         "}"
         "</script></body></html>";
}

std::string brotli(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velto;
  using namespace velto::shell;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <start address> <application host> <certificate> [folder]\n",
                 argv[0]);
    return 2;
  }
  const std::string start = argv[1];
  const std::string app_host = argv[2];
  static const std::string page = brotli(local_page(app_host));

  Settings settings;
  settings.prod_url = "https://" + app_host + "/dashboard";
  settings.app_host = app_host;
  settings.test_tls_cert = argv[3];
  auto context = build_app_context(WebAssets({{"/offline.html", page}}), settings);
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().text().c_str());
    return 1;
  }

  bool restart = false;
  std::filesystem::path restart_file;
  if (argc == 5) {
    restart_file = std::filesystem::path(argv[4]) / "restart";
    namespace fs = std::filesystem;
    int n = 0;
    while (fs::exists(fs::path(argv[4]) / (std::to_string(n) + ".pid"))) ++n;
    std::ofstream(fs::path(argv[4]) / (std::to_string(n) + ".pid")) << ::getpid();
    restart = n == 0;
  }

  Builder builder;
  builder.add_component(make_opener_component()).add_component(make_notification_component());
  // The first close request is refused and written down; the window stays. The next one closes
  // it, and what the application sees of the window afterwards is written down.
  builder.on_window_event([refused = false](Window& window, WindowEvent& event) mutable {
    if (event.kind == WindowEventKind::CloseRequested) {
      if (refused) return print_stderr("close allowed");
      refused = true;
      event.prevent_close();
      return print_stderr("close requested");
    }
    if (event.kind != WindowEventKind::Destroyed) return;
    Result<bool> visible = window.is_visible();
    print_stderr("window destroyed: " + window.label() + "; " +
                 (window.app().get_window(window.label()) ? "still listed" : "no longer listed") +
                 "; " + (visible ? std::string("still answers") : visible.error().text()));
  });
  builder.setup([start, restart, restart_file](AppHandle app) -> Status {
    if (restart) {
      std::thread([app, restart_file] {
        const auto deadline = velto::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(restart_file)) {
          if (velto::now() >= deadline) {
            print_stderr("restart: no request within a minute");
            return;
          }
          velto::sleep_for(std::chrono::milliseconds(50));
        }
        app.restart();
      }).detach();
    }
    WindowSpec spec;
    spec.label = "main";
    auto url = Url::parse(start);
    if (!url) return url.error();
    spec.url = *url;
    spec.title = "Velto probe";
    spec.on_download = [](Window& webview, DownloadEvent& event) {
      if (auto* requested = std::get_if<DownloadRequested>(&event)) {
        requested->destination = requested->destination.parent_path() /
                                 ("probe-" + requested->destination.filename().string());
        print_stderr("download requested: " + requested->destination.string());
        // The finished download takes the place of a file made for it, and only of that file.
        auto made = create_new_file(requested->destination);
        if (!made) {
          print_stderr("download file not made: " + made.error().text());
          return false;
        }
        requested->reserved = true;
        requested->reserved_file = *made;
      } else {
        const auto& finished = std::get<DownloadFinished>(event);
        print_stderr(std::string("download finished: ") + (finished.success ? "ok " : "failed ") +
                     (finished.path ? finished.path->string() : "-"));
        if (finished.success && finished.path) {
          Status shown = reveal_item_in_dir(webview.app(), *finished.path);
          print_stderr("reveal: " + (shown ? std::string("ok") : shown.error().text()));
        }
      }
      return true;
    };
    auto window = app.build_webview_window(std::move(spec));
    if (!window) return window.error();
    auto item = app.create_menu_item("probe-item", "Probe Item", true, "CmdOrCtrl+Shift+P");
    if (!item) return item.error();
    MenuBar bar;
    bar.submenus.push_back(Submenu{"Velto", {*item, Separator{}, StandardItem::Quit}});
    bar.submenus.push_back(Submenu{"File", {StandardItem::CloseWindow}});
    if (Status st = app.set_app_menu(std::move(bar)); !st) return st;
    app.set_menu_event_handler(
        [](AppHandle, const std::string& id) { print_stderr("menu event: " + id); });
    return window->set_dock_badge(7);
  });
  auto shared = std::make_shared<const AppContext>(std::move(*context));
  const velto::lib::StartValues derived =
      velto::lib::start_values_or_stop(shared->settings.prod_url);
  auto app = build_app(std::move(builder), shared,
                       make_gtk_backend(velto::lib::backend_options(*shared, derived.start)));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().text().c_str());
    return 1;
  }
  run_event_loop(std::move(*app), {});
}
