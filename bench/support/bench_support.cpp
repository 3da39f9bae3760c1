/*
 * Helpers shared by the benchmarks: wall-clock stamps, self-removing temporary folders, an HTTPS
 * page server, memory sums over a child's process tree, medians and tables. The server is filled
 * with set_page and started by open, which first makes the certificate when it is missing, then
 * listens on its own thread; reports posted to /report are kept by name, read with report or
 * wait_report, and dropped by clear_reports before each launch.
 */
#include "bench_support.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/clock.h"

namespace velto::bench {

namespace fs = std::filesystem;

double epoch_ms() {
  using namespace std::chrono;
  // Fractional milliseconds since the Unix epoch, on the same wall clock as the page's
  // timeOrigin-based stamps, so the two can be subtracted.
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

bool ensure_certificate(const fs::path& cert, const fs::path& key) {
  std::error_code ec;
  // With both files present nothing is made; otherwise openssl writes a self-signed pair, and
  // success is whether run_for_output returned a value.
  if (fs::exists(cert, ec) && fs::exists(key, ec)) return true;
  fs::create_directories(cert.parent_path(), ec);
  return testing::run_for_output({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                  "-keyout", key.string(), "-out", cert.string(), "-days", "2",
                                  "-subj", "/CN=localhost", "-addext",
                                  "subjectAltName=DNS:localhost,IP:127.0.0.1"})
      .has_value();
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place and creates the folder, so the path is unique; failure
  // throws.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Removes the whole tree; errors go into ec, so a failed removal does not throw.
  fs::remove_all(path_, ec);
}

// ---- the page server -------------------------------------------------------------------------

struct PageServer::Impl {
  int port = 0;
  fs::path cert, key;
  // Guards pages and reports, which the server's worker threads and the caller both touch; changed
  // wakes wait_report when a report arrives.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> pages;
  std::map<std::string, std::string> reports;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
};

PageServer::PageServer(int port, fs::path cert, fs::path key) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->cert = std::move(cert);
  impl_->key = std::move(key);
}

PageServer::~PageServer() {
  // stop must come first: listen_after_bind returns only once stopped, so joining first would
  // block.
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void PageServer::start() {
  auto server = std::make_unique<httplib::SSLServer>(impl_->cert.c_str(), impl_->key.c_str());
  if (!server->is_valid()) throw std::runtime_error("the page server cannot read its certificate");
  // Engines keep several connections per origin open: enough workers that none waits.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_keep_alive_timeout(5);
  // SO_REUSEADDR only: a port another process listens on is refused, not shared.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Impl* impl = impl_.get();
  // Serves only paths given to set_page, 404 for the rest; no-store keeps an engine from taking a
  // later launch's page from its cache.
  server->Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(impl->mutex);
    auto it = impl->pages.find(req.path);
    if (it == impl->pages.end()) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(it->second, "text/html");
  });
  server->Post("/report", [impl](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(impl->mutex);
      // emplace keeps the first value for a name until clear_reports, so a second report under the
      // same name is ignored.
      impl->reports.emplace(req.get_param_value("name"), req.body);
    }
    impl->changed.notify_all();
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("ok", "text/plain");
  });
  // Binding here, before the thread starts, lets a busy port surface as an exception in the
  // caller.
  if (!server->bind_to_port("127.0.0.1", impl_->port)) {
    throw std::runtime_error("the page server cannot listen on port " +
                             std::to_string(impl_->port) + " (is an e2e run going on?)");
  }
  impl_->server = std::move(server);
  httplib::SSLServer* s = impl_->server.get();
  impl_->thread = std::thread([s] { s->listen_after_bind(); });
  // Waits up to 500 × 10 ms, five seconds, for the listen loop to run.
  for (int i = 0; i < 500 && !s->is_running(); ++i) velto::sleep_for(std::chrono::milliseconds(10));
  if (!s->is_running()) throw std::runtime_error("the page server did not start");
}

bool PageServer::open() {
  if (!ensure_certificate(impl_->cert, impl_->key)) {
    std::cerr << "openssl could not make the certificate " << impl_->cert << "\n";
    return false;
  }
  try {
    start();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return false;
  }
  return true;
}

void PageServer::set_page(const std::string& path, std::string html) {
  std::lock_guard lock(impl_->mutex);
  impl_->pages[path] = std::move(html);
}

void PageServer::clear_reports() {
  std::lock_guard lock(impl_->mutex);
  impl_->reports.clear();
}

std::optional<std::string> PageServer::wait_report(const std::string& name,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked under the lock before any wait, so a report already stored returns at
  // once; a time-out with none gives nullopt.
  bool seen = impl_->changed.wait_for(lock, timeout, [&] { return impl_->reports.count(name); });
  if (!seen) return std::nullopt;
  return impl_->reports[name];
}

std::optional<std::string> PageServer::report(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->reports.find(name);
  if (it == impl_->reports.end()) return std::nullopt;
  return it->second;
}

// ---- children --------------------------------------------------------------------------------

Memory Child::memory() const {
  Memory total;
  for (pid_t pid : tree()) {
    // Each process's figures come from its smaps_rollup; one that yields no Rss line is left out
    // of the count and the sums.
    std::istringstream in(testing::read_proc_file(pid, "smaps_rollup"));
    std::string name = testing::read_proc_file(pid, "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    Memory::Sizes sizes;
    bool counted = false;
    for (std::string line; std::getline(in, line);) {
      uint64_t kib = 0;
      if (std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1) {
        sizes.rss = kib * 1024;
        counted = true;
      } else if (std::sscanf(line.c_str(), "Pss: %lu kB", &kib) == 1) {
        sizes.pss = kib * 1024;
      }
    }
    if (!counted) continue;
    ++total.processes;
    total.rss += sizes.rss;
    total.pss += sizes.pss;
    total.by_name[name].rss += sizes.rss;
    total.by_name[name].pss += sizes.pss;
  }
  return total;
}

// ---- figures ---------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  // NaN entries, such as failed timings, are dropped; with none left the result is NaN.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  // Linear interpolation between ranks: for {10, 20, 30, 40} and p = 50, rank is 1.5, so the
  // result is 20 + (30 − 20) × 0.5 = 25.
  const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(rank));
  // Clamped so a single value, or p = 100, never reads past the end.
  const size_t above = std::min(values.size() - 1, below + 1);
  const double frac = rank - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * frac;
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 50);
}

std::string fixed(double value, int digits) {
  if (std::isnan(value)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

namespace {
// Characters, not bytes: the tables hold "→" and "µ".
size_t display_width(const std::string& text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three bytes of "→"
  // count as one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

void print_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
  }
  for (const auto& row : rows) {
    std::string line = "| ";
    for (size_t i = 0; i < widths.size(); ++i) {
      std::string cell = i < row.size() ? row[i] : "";
      line += cell + std::string(widths[i] - display_width(cell), ' ') + " | ";
    }
    // Drops the space after the last "|": "| a | bb | " becomes "| a | bb |".
    line.pop_back();
    std::cout << line << "\n";
  }
  std::cout.flush();
}

Options::Options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--name value" pairs fill values_; a "--name" with nothing after it becomes positional, and
    // a value is taken even when it starts with "--".
    if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      values_[arg.substr(2)] = argv[++i];
    } else {
      positional_.push_back(arg);
    }
  }
}

int Options::integer(const std::string& name, int fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  try {
    // stoi reads a leading number, so "12ms" gives 12; text with none, or out of int range, gives
    // the fallback.
    return std::stoi(it->second);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string Options::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

}  // namespace velto::bench
