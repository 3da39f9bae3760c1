// Start-up and memory of Velto against the bare engine (as it shows a page at once, and with its
// window shown at its first finished load, as Velto's is) and a Chromium app window.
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
//   velto_bench_startup --velto <program> --bare <program> --host <name> --port <n> --cert <pem>
//                       --key <pem> [--rounds 7] [--warmup 1] [--settle-ms 2000]
//                       [--timeout-ms 30000] [--chromium <program>|none] [--bare-size velto|fixed]
//
// It needs the sandbox of tests/e2e/run_e2e.sh: an X display of its own, a private session bus
// and a hosts file of its own, in which it maps <name> to the loopback address. The Velto program
// is a test build whose start address is https://<name>[:<port>]/dashboard (no port for 443) and
// which trusts <pem>.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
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

  // The size of the topmost mapped window over the middle of the screen.
  std::optional<std::pair<int, int>> window_at_centre() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    for (unsigned i = count; i-- > 0 && !found;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
      const int cx = width() / 2, cy = height() / 2;
      if (a.x <= cx && cx < a.x + a.width && a.y <= cy && cy < a.y + a.height)
        found = std::make_pair(a.width, a.height);
    }
    if (children) XFree(children);
    return found;
  }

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

// Resident memory by process and by kind of mapping, in bytes: "main" is the program's own
// process, the others go by their kernel name.
struct KindSizes {
  uint64_t rss = 0, pss = 0;
};
using Breakdown = std::map<std::string, std::map<std::string, KindSizes>>;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The kind of a mapping, by the name /proc/<pid>/smaps gives it.
std::string mapping_kind(const std::string& name) {
  if (name.empty() || name.rfind("[anon", 0) == 0) return "anonymous";
  if (name == "[heap]") return "heap";
  if (name.rfind("[stack", 0) == 0) return "stacks";
  if (name.front() == '[') return "kernel";
  if (name.rfind("/memfd:", 0) == 0 || name.rfind("/dev/shm/", 0) == 0 ||
      name.rfind("/SYSV", 0) == 0)
    return "shared memory";
  if (name.rfind("/dev/dri", 0) == 0) return "GPU";
  if (name.find(".so") != std::string::npos) return "libraries";
  if (name.find("/fonts/") != std::string::npos || name.find("fontconfig") != std::string::npos)
    return "fonts";
  if (name.find("/icons/") != std::string::npos || name.find(".cache") != std::string::npos)
    return "caches and icons";
  if (name.find("/locale") != std::string::npos || name.find("/gconv/") != std::string::npos)
    return "locale";
  return "other files";
}

// The same, with each library of a process apart by its file name, in `libraries`.
Breakdown breakdown(const Child& child, Breakdown& libraries) {
  Breakdown out;
  for (pid_t pid : child.tree()) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string process = read_file(dir + "/comm");
    while (!process.empty() && process.back() == '\n') process.pop_back();
    if (pid == child.pid()) process = "main";
    std::istringstream in(read_file(dir + "/smaps"));
    std::string kind = "anonymous", library;
    for (std::string line; std::getline(in, line);) {
      uint64_t kib = 0;
      if (std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1) {
        out[process][kind].rss += kib * 1024;
        if (!library.empty()) libraries[process][library].rss += kib * 1024;
        continue;
      }
      if (std::sscanf(line.c_str(), "Pss: %lu kB", &kib) == 1) {
        out[process][kind].pss += kib * 1024;
        if (!library.empty()) libraries[process][library].pss += kib * 1024;
        continue;
      }
      // A mapping's first line: "<start>-<end> <perms> <offset> <dev> <inode> [<name>]".
      char range[64], perms[8], offset[32], device[16];
      unsigned long inode = 0;
      int used = 0;
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          std::sscanf(line.c_str(), "%63s %7s %31s %15s %lu %n", range, perms, offset, device,
                      &inode, &used) == 5 &&
          std::strchr(range, '-') && std::strchr(device, ':')) {
        std::string name = line.substr(static_cast<size_t>(used));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        kind = mapping_kind(name);
        library = kind == "libraries" ? fs::path(name).filename().string() : std::string();
      }
    }
  }
  return out;
}

struct Launch {
  double load = std::nan(""), frame = std::nan(""), seen = std::nan("");
  Memory memory;
  Breakdown kinds;
  Breakdown libraries;                        // the "libraries" of `kinds` by file name
  std::optional<std::pair<int, int>> window;  // the painted window's size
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
    out.window = screen.window_at_centre();
    velto::sleep_for(settle);
    out.memory = child.memory();
    out.kinds = breakdown(child, out.libraries);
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
  const std::string host = options.text("host", "localhost");
  const int port = options.integer("port", 0);
  const fs::path cert = options.text("cert", "");
  const fs::path key = options.text("key", "");
  const int rounds = std::max(1, options.integer("rounds", 7));
  const int warmup = std::max(0, options.integer("warmup", 1));
  const auto settle = std::chrono::milliseconds(options.integer("settle-ms", 2000));
  const auto timeout = std::chrono::milliseconds(options.integer("timeout-ms", 30000));
  if (velto.empty() || bare.empty() || port <= 0 || cert.empty() || key.empty()) {
    std::cerr << "usage: " << argv[0]
              << " --velto <program> --bare <program> --host <name> --port <n> --cert <pem>"
                 " --key <pem> [--rounds 7] [--warmup 1] [--settle-ms 2000]"
                 " [--timeout-ms 30000] [--chromium <program>|none]\n";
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
  PageServer server(port, cert, key);
  if (!server.open()) return 1;
  if (host != "localhost") {
    // The sandbox's own hosts file (run_e2e.sh); the machine's is never touched.
    const char* hosts = std::getenv("VELTO_E2E_HOSTS_FILE");
    std::ofstream out(hosts ? hosts : "", std::ios::app);
    out << "127.0.0.1\t" << host << "\n";
    if (!hosts || !out.flush()) {
      std::cerr << "cannot map " << host << ": run this under tests/e2e/run_e2e.sh\n";
      return 1;
    }
  }
  const std::string address =
      "https://" + host + (port == 443 ? "" : ":" + std::to_string(port)) + "/dashboard";
  server.set_page("/dashboard", page());

  TempFolder logs("velto-bench-startup");
  std::vector<Program> programs;
  programs.push_back({"Velto", {velto}, std::make_unique<TempFolder>("velto-bench-home")});
  programs.push_back({"bare engine",
                      {bare, address, cert.string()},
                      std::make_unique<TempFolder>("velto-bench-home")});
  // The same, with its window built hidden and shown at its first finished load, as Velto's is:
  // what Velto's first paint owes to that alone.
  programs.push_back({"bare engine, shown at load",
                      {bare, address, cert.string(), "--shown-at-load"},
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

  // --bare-size velto (the default): the bare engine's window takes Velto's size; "fixed" keeps
  // its own 1200 x 760.
  const bool match_size = options.text("bare-size", "velto") != "fixed";
  bool size_told = false;
  std::cout << "load average at start: " << load_average() << "\n";
  std::map<std::string, std::vector<Launch>> results;
  for (int round = -warmup; round < rounds; ++round) {
    for (size_t i = 0; i < programs.size(); ++i) {
      Program& program = programs[(i + static_cast<size_t>(round + warmup)) % programs.size()];
      Launch l = launch(program, server, screen, logs.path(), settle, timeout);
      // The bare engine opens a window of Velto's size (its default frame on this screen), so
      // that both draw and hold the same number of pixels. Velto runs first in the first round.
      if (program.name == "Velto" && match_size && l.window) {
        for (Program* peer : {&programs[1], &programs[2]}) {
          peer->argv.resize(3);
          peer->argv.push_back(std::to_string(l.window->first));
          peer->argv.push_back(std::to_string(l.window->second));
          if (peer == &programs[2]) peer->argv.push_back("--shown-at-load");
        }
        if (!size_told) {
          std::cout << "window size of Velto and the bare engine: " << l.window->first << " x "
                    << l.window->second << "\n";
          size_told = true;
        }
      }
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
  for (const char* peer : {"bare engine", "bare engine, shown at load", "Chromium --app"}) {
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

  // What Velto holds over the bare engine: medians by process and kind of mapping, side by side;
  // then the libraries by file, where they differ by 0.2 MiB or more.
  auto compare = [&](Breakdown Launch::*part, const char* column, const char* title,
                     double shown_from, bool total) {
    std::map<std::string, std::map<std::pair<std::string, std::string>, std::vector<double>>> rss,
        pss;
    std::set<std::pair<std::string, std::string>> keys;
    for (const char* name : {"Velto", "bare engine"}) {
      for (const Launch& l : results[name]) {
        if (!l.ok) continue;
        for (const auto& [process, kinds] : l.*part) {
          for (const auto& [kind, sizes] : kinds) {
            keys.insert({process, kind});
            rss[name][{process, kind}].push_back(mib(sizes.rss));
            pss[name][{process, kind}].push_back(mib(sizes.pss));
          }
        }
      }
    }
    // A part that one program lacks in a round counts as nothing there.
    std::map<std::string, size_t> painted;
    for (const char* name : {"Velto", "bare engine"})
      for (const Launch& l : results[name]) painted[name] += l.ok ? 1 : 0;
    auto med = [&](const char* name, auto& table, const std::pair<std::string, std::string>& key) {
      auto it = table[name].find(key);
      if (it == table[name].end()) return 0.0;
      std::vector<double> values = it->second;
      values.resize(std::max(values.size(), painted[name]), 0.0);
      return median(values);
    };
    std::vector<std::vector<std::string>> rows{{"process", column, "Velto RSS", "bare RSS",
                                                "RSS over bare", "Velto PSS", "bare PSS",
                                                "PSS over bare"}};
    double rss_over = 0, pss_over = 0;
    for (const auto& key : keys) {
      const double vr = med("Velto", rss, key), br = med("bare engine", rss, key);
      const double vp = med("Velto", pss, key), bp = med("bare engine", pss, key);
      rss_over += vr - br;
      pss_over += vp - bp;
      if (std::abs(vr - br) < shown_from && std::abs(vp - bp) < shown_from &&
          (shown_from > 0.05 || vr < 1.0))
        continue;
      rows.push_back({key.first, key.second, fixed(vr, 1) + " MiB", fixed(br, 1) + " MiB",
                      fixed(vr - br, 1) + " MiB", fixed(vp, 1) + " MiB", fixed(bp, 1) + " MiB",
                      fixed(vp - bp, 1) + " MiB"});
    }
    if (total) {
      rows.push_back(
          {"all", "", "", "", fixed(rss_over, 1) + " MiB", "", "", fixed(pss_over, 1) + " MiB"});
    }
    std::cout << "\n" << title << ":\n";
    print_table(rows);
  };
  compare(&Launch::kinds, "mapping kind",
          "memory by process and mapping kind (medians; rows under 1 MiB that match are left out)",
          0.05, true);
  compare(&Launch::libraries, "library",
          "libraries by process and file (medians; those that differ by less than 0.2 MiB are "
          "left out)",
          0.2, false);
  std::cout << "\ngoals: first paint seen ≤ 1.00x the bare engine's median ("
            << fixed(v.seen / summary["bare engine"].seen, 2) << "x, "
            << (v.seen <= summary["bare engine"].seen ? "met" : "missed") << "), RSS ≤ 1.02x ("
            << fixed(v.rss / summary["bare engine"].rss, 2) << "x, "
            << (v.rss <= 1.02 * summary["bare engine"].rss ? "met" : "missed") << ")\n";
  if (const Summary& hidden = summary["bare engine, shown at load"]; hidden.ok > 0) {
    std::cout << "first paint seen beside the bare engine that also shows its window at its first "
                 "finished load: "
              << fixed(v.seen / hidden.seen, 2) << "x\n";
  }

  // The run is broken when Velto or the bare engine never painted.
  return summary["Velto"].ok > 0 && summary["bare engine"].ok > 0 ? 0 : 1;
}
