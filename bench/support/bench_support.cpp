#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

extern char** environ;

namespace velto::bench {

namespace fs = std::filesystem;

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Runs a command (no shell) with its output discarded; true when it exited with 0.
bool run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool ensure_certificate(const fs::path& cert, const fs::path& key) {
  std::error_code ec;
  if (fs::exists(cert, ec) && fs::exists(key, ec)) return true;
  fs::create_directories(cert.parent_path(), ec);
  return run_quietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                      key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---- the page server -------------------------------------------------------------------------

struct PageServer::Impl {
  int port = 0;
  fs::path cert, key;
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
      impl->reports.emplace(req.get_param_value("name"), req.body);
    }
    impl->changed.notify_all();
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("ok", "text/plain");
  });
  if (!server->bind_to_port("127.0.0.1", impl_->port)) {
    throw std::runtime_error("the page server cannot listen on port " +
                             std::to_string(impl_->port) + " (is an e2e run going on?)");
  }
  impl_->server = std::move(server);
  httplib::SSLServer* s = impl_->server.get();
  impl_->thread = std::thread([s] { s->listen_after_bind(); });
  for (int i = 0; i < 500 && !s->is_running(); ++i) velto::sleep_for(std::chrono::milliseconds(10));
  if (!s->is_running()) throw std::runtime_error("the page server did not start");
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

std::vector<std::string> environment_with_home(const fs::path& home) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  const fs::path runtime = home / "runtime";
  std::error_code ec;
  for (const fs::path& dir :
       {home / ".local" / "share", home / ".config", home / ".cache", runtime})
    fs::create_directories(dir, ec);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, ec);
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  stop();
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::vector<pid_t> Child::tree() const {
  if (pid_ <= 0) return {};
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      // "pid (comm) state ppid ...": comm may hold spaces and parentheses; the last ")" ends it.
      std::string stat = read_text(fs::path("/proc") / entry->d_name / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0;
      if (rest >> state >> ppid)
        children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  std::vector<pid_t> out{pid_};
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = children.find(out[i]);
    if (it != children.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

Memory Child::memory() const {
  Memory total;
  for (pid_t pid : tree()) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream in(read_text(dir + "/smaps_rollup"));
    std::string name = read_text(dir + "/comm");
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

void Child::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  std::vector<pid_t> processes = tree();
  ::kill(pid_, SIGTERM);
  const auto deadline = velto::now() + grace;
  while (running() && velto::now() < deadline) velto::sleep_for(std::chrono::milliseconds(10));
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The rest of the tree was reparented: wait until none of it is left.
  const auto gone = velto::now() + grace;
  while (velto::now() < gone) {
    bool any = false;
    for (pid_t pid : processes) any = any || ::kill(pid, 0) == 0;
    if (!any) break;
    velto::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- figures ---------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(rank));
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
    line.pop_back();
    std::cout << line << "\n";
  }
  std::cout.flush();
}

Options::Options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
