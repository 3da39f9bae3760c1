// Start-up and memory of Velto against the bare engine and a Chromium app window.
//
// Every program loads the same small page from a local HTTPS server. The page reports the time
// of its load event and of its first animation frame after it (both in wall-clock milliseconds,
// performance.timeOrigin + performance.now()); the benchmark itself watches the middle of the
// screen and notes when the page's colour first appears there. Once the page has painted and
// the program has settled, the RSS and PSS of its whole process tree are read. The programs run
// one after the other in every round, in an order that rotates from round to round, each with a
// profile folder of its own kept for the whole run; one round before the counted ones warms the
// profiles and the file cache. Medians and the ratios Velto / bare engine and Velto / Chromium
// follow.
//
//   velto_bench_startup --velto <program> --bare <program> --port <n> --cert <pem> --key <pem>
//                       [--rounds 7] [--warmup 1] [--settle-ms 2000] [--timeout-ms 30000]
//                       [--chromium <program>|none]
//
// It needs an X display of its own and a private session bus (tests/e2e/run_e2e.sh makes both);
// the Velto program is a test build whose start address is https://localhost:<port>/dashboard
// and which trusts <pem>.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace velto::bench;
using namespace std::chrono_literals;

// The page's colour, which neither program shows before the page paints.
constexpr unsigned PAGE_RED = 0x11, PAGE_GREEN = 0x77, PAGE_BLUE = 0xBB;
constexpr int WINDOW_WIDTH = 1200, WINDOW_HEIGHT = 760;

std::string page() {
  char color[16];
  std::snprintf(color, sizeof color, "#%02x%02x%02x", PAGE_RED, PAGE_GREEN, PAGE_BLUE);
  return std::string(
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Start-up</title>"
             "<style>html,body{margin:0;height:100%;background:") +
         color +
         ";color:#fff;font-family:sans-serif}</style></head><body><p>Start-up benchmark</p>"
         "<script>"
         "function stamp() {"
         "  return performance.timeOrigin ? performance.timeOrigin + performance.now()"
         "                                : Date.now();"
         "}"
         "function report(name, value) {"
         "  fetch('/report?name=' + name, {method: 'POST', body: String(value)});"
         "}"
         "addEventListener('load', function () {"
         "  report('load', stamp());"
         "  requestAnimationFrame(function () {"
         "    requestAnimationFrame(function () { report('frame', stamp()); });"
         "  });"
         "});"
         "</script></body></html>";
}

// Watches a small square in the middle of the screen for the page's colour.
class ScreenWatch {
 public:
  ScreenWatch() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  bool page_shown() {
    constexpr int SIDE = 8;
    Window root = DefaultRootWindow(display_);
    XImage* image = XGetImage(display_, root, width() / 2 - SIDE / 2, height() / 2 - SIDE / 2, SIDE,
                              SIDE, AllPlanes, ZPixmap);
    if (!image) return false;
    int matching = 0;
    for (int y = 0; y < SIDE; ++y) {
      for (int x = 0; x < SIDE; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        auto near = [](unsigned long v, unsigned want) {
          return std::abs(static_cast<int>(v & 0xFF) - static_cast<int>(want)) <= 3;
        };
        if (near(p >> 16, PAGE_RED) && near(p >> 8, PAGE_GREEN) && near(p, PAGE_BLUE)) ++matching;
      }
    }
    XDestroyImage(image);
    return matching == SIDE * SIDE;
  }

 private:
  Display* display_;
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::unique_ptr<TempFolder> home;
};

struct Launch {
  double load = std::nan(""), frame = std::nan(""), seen = std::nan("");
  Memory memory;
  bool ok = false;
};

std::optional<double> report_time(PageServer& server, const std::string& name, double start) {
  auto text = server.report(name);
  if (!text) return std::nullopt;
  try {
    return std::stod(*text) - start;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Launch launch(Program& program, PageServer& server, ScreenWatch& screen, const fs::path& logs,
              std::chrono::milliseconds settle, std::chrono::milliseconds timeout) {
  Launch out;
  // The previous program's window must be gone from the screen.
  const auto clear_deadline = velto::now() + 5s;
  while (screen.page_shown() && velto::now() < clear_deadline) velto::sleep_for(10ms);
  server.clear_reports();
  const std::vector<std::string> env = environment_with_home(program.home->path());
  const double start = epoch_ms();
  Child child(program.argv, env, logs / (program.name + ".log"));
  if (!child.started()) {
    std::cerr << program.name << ": cannot start " << program.argv[0] << "\n";
    return out;
  }
  const auto deadline = velto::now() + timeout;
  while (velto::now() < deadline && child.running()) {
    if (std::isnan(out.seen) && screen.page_shown()) out.seen = epoch_ms() - start;
    if (std::isnan(out.load))
      if (auto t = report_time(server, "load", start)) out.load = *t;
    if (std::isnan(out.frame))
      if (auto t = report_time(server, "frame", start)) out.frame = *t;
    if (!std::isnan(out.seen) && !std::isnan(out.load) && !std::isnan(out.frame)) break;
    velto::sleep_for(1ms);
  }
  out.ok = !std::isnan(out.seen) && !std::isnan(out.load) && !std::isnan(out.frame);
  if (out.ok) {
    velto::sleep_for(settle);
    out.memory = child.memory();
  } else {
    std::cerr << program.name << ": "
              << (child.running() ? "no painted page within the time-out"
                                  : "the program ended early")
              << " (see " << (logs / (program.name + ".log")).string() << ")\n";
  }
  child.stop();
  return out;
}

std::string chromium_path(const std::string& option) {
  if (option == "none") return {};
  if (!option.empty() && option != "auto") return option;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double mib(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const std::string velto = options.text("velto", "");
  const std::string bare = options.text("bare", "");
  const int port = options.integer("port", 0);
  const fs::path cert = options.text("cert", "");
  const fs::path key = options.text("key", "");
  const int rounds = std::max(1, options.integer("rounds", 7));
  const int warmup = std::max(0, options.integer("warmup", 1));
  const auto settle = std::chrono::milliseconds(options.integer("settle-ms", 2000));
  const auto timeout = std::chrono::milliseconds(options.integer("timeout-ms", 30000));
  if (velto.empty() || bare.empty() || port <= 0 || cert.empty() || key.empty()) {
    std::cerr << "usage: " << argv[0]
              << " --velto <program> --bare <program> --port <n> --cert <pem> --key <pem>"
                 " [--rounds 7] [--warmup 1] [--settle-ms 2000] [--timeout-ms 30000]"
                 " [--chromium <program>|none]\n";
    return 2;
  }
  ScreenWatch screen;
  if (!screen.ok()) {
    std::cerr << "no X display: run this under tests/e2e/run_e2e.sh\n";
    return 1;
  }
  if (screen.width() < WINDOW_WIDTH || screen.height() < WINDOW_HEIGHT) {
    std::cerr << "the screen is smaller than the windows (" << WINDOW_WIDTH << " x "
              << WINDOW_HEIGHT << ")\n";
    return 1;
  }
  if (!ensure_certificate(cert, key)) {
    std::cerr << "openssl could not make the certificate " << cert << "\n";
    return 1;
  }
  PageServer server(port, cert, key);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const std::string address = "https://localhost:" + std::to_string(port) + "/dashboard";
  server.set_page("/dashboard", page());

  TempFolder logs("velto-bench-startup");
  std::vector<Program> programs;
  programs.push_back({"Velto", {velto}, std::make_unique<TempFolder>("velto-bench-home")});
  programs.push_back({"bare engine",
                      {bare, address, cert.string()},
                      std::make_unique<TempFolder>("velto-bench-home")});
  if (std::string chromium = chromium_path(options.text("chromium", "auto")); !chromium.empty()) {
    auto home = std::make_unique<TempFolder>("velto-bench-home");
    const int x = (screen.width() - WINDOW_WIDTH) / 2, y = (screen.height() - WINDOW_HEIGHT) / 2;
    std::vector<std::string> args{
        chromium,
        "--app=" + address,
        "--user-data-dir=" + (home->path() / "chromium").string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--ignore-certificate-errors",
        "--window-position=" + std::to_string(x) + "," + std::to_string(y),
        "--window-size=" + std::to_string(WINDOW_WIDTH) + "," + std::to_string(WINDOW_HEIGHT)};
    // As root the browser refuses to start with its sandbox.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    programs.push_back({"Chromium --app", args, std::move(home)});
  } else {
    std::cout << (options.text("chromium", "auto") == "none"
                      ? "Chromium: left out (--chromium none)\n"
                      : "Chromium: not installed, skipped\n");
  }

  std::cout << "load average at start: " << load_average() << "\n";
  std::map<std::string, std::vector<Launch>> results;
  for (int round = -warmup; round < rounds; ++round) {
    for (size_t i = 0; i < programs.size(); ++i) {
      Program& program = programs[(i + static_cast<size_t>(round + warmup)) % programs.size()];
      Launch l = launch(program, server, screen, logs.path(), settle, timeout);
      if (round < 0) continue;
      std::cout << "round " << round + 1 << " " << program.name << ": onload " << fixed(l.load, 0)
                << " ms, first frame " << fixed(l.frame, 0) << " ms, first paint seen "
                << fixed(l.seen, 0) << " ms, RSS " << fixed(mib(l.memory.rss), 0) << " MiB, PSS "
                << fixed(mib(l.memory.pss), 0) << " MiB, " << l.memory.processes << " processes\n";
      results[program.name].push_back(l);
    }
  }
  std::cout << "load average at end: " << load_average() << "\n\n";

  struct Summary {
    double load, frame, seen, rss, pss;
    int ok;
  };
  std::map<std::string, Summary> summary;
  std::vector<std::vector<std::string>> table{{"program", "start → onload", "start → first frame",
                                               "start → first paint seen", "RSS, all processes",
                                               "PSS, all processes", "painted"}};
  for (const Program& program : programs) {
    std::vector<double> load, frame, seen, rss, pss;
    int ok = 0;
    for (const Launch& l : results[program.name]) {
      if (!l.ok) continue;
      ++ok;
      load.push_back(l.load);
      frame.push_back(l.frame);
      seen.push_back(l.seen);
      rss.push_back(mib(l.memory.rss));
      pss.push_back(mib(l.memory.pss));
    }
    Summary s{median(load), median(frame), median(seen), median(rss), median(pss), ok};
    summary[program.name] = s;
    table.push_back({program.name, fixed(s.load, 0) + " ms", fixed(s.frame, 0) + " ms",
                     fixed(s.seen, 0) + " ms", fixed(s.rss, 0) + " MiB", fixed(s.pss, 0) + " MiB",
                     std::to_string(ok) + "/" + std::to_string(rounds)});
  }
  std::cout << "medians of " << rounds << " interleaved rounds:\n";
  print_table(table);

  std::vector<std::vector<std::string>> ratios{
      {"ratio", "first paint seen", "onload", "RSS", "PSS"}};
  const Summary& v = summary["Velto"];
  for (const char* peer : {"bare engine", "Chromium --app"}) {
    auto it = summary.find(peer);
    if (it == summary.end()) continue;
    const Summary& p = it->second;
    ratios.push_back({std::string("Velto / ") + peer, fixed(v.seen / p.seen, 2) + "x",
                      fixed(v.load / p.load, 2) + "x", fixed(v.rss / p.rss, 2) + "x",
                      fixed(v.pss / p.pss, 2) + "x"});
  }
  std::cout << "\n";
  print_table(ratios);

  // Where the memory is: medians by process name.
  std::vector<std::vector<std::string>> parts{{"program", "process", "RSS", "PSS"}};
  for (const Program& program : programs) {
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> by_name;
    for (const Launch& l : results[program.name]) {
      if (!l.ok) continue;
      for (const auto& [name, sizes] : l.memory.by_name) {
        by_name[name].first.push_back(mib(sizes.rss));
        by_name[name].second.push_back(mib(sizes.pss));
      }
    }
    for (const auto& [name, sizes] : by_name) {
      parts.push_back({program.name, name, fixed(median(sizes.first), 1) + " MiB",
                       fixed(median(sizes.second), 1) + " MiB"});
    }
  }
  std::cout << "\n";
  print_table(parts);

  // The run is broken when Velto or the bare engine never painted.
  return summary["Velto"].ok > 0 && summary["bare engine"].ok > 0 ? 0 : 1;
}
