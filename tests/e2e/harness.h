// The end-to-end harness: a home folder of its own with a recording default handler, the HTTPS
// stand-in for the hosted application, the program as a child process, and the user's tools
// (xdotool, xprop, xwininfo, import) to look at and drive its window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::e2e {

using namespace std::chrono_literals;

// Polls `done` every 100 ms until it holds or `timeout` has passed.
bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Runs a command (no shell) and returns its standard output, or none when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);

// A temporary home: HOME and the XDG folders inside it, a Downloads folder, and a recording
// stub as the default handler of http, https, mailto, tel, sms and slack (and of folders).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local" / "share"; }
  // Every address handed to the default handler, one per line.
  std::vector<std::string> handoffs() const;
  // The environment for the program: the current one with HOME and XDG_* replaced.
  std::vector<std::string> environment() const;

 private:
  std::filesystem::path root_;
};

// One answer of the stand-in to a GET of a path set with StandIn::set_answers.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
};

struct SeenRequest {
  std::string path;
  std::string host;
  std::string user_agent;
  std::string accept;
};

// The HTTPS stand-in for the hosted application. /dashboard serves the page of the current
// scenario; pages report what they saw with POST /report?name=<name> and read what the test set
// with GET /value?name=<name>.
class StandIn {
 public:
  StandIn(int port, std::filesystem::path cert, std::filesystem::path key);
  ~StandIn();
  void start();
  void stop();
  void set_scenario(std::string scenario);
  // A value pages read with GET /value?name=<name> (empty until set).
  void set_value(const std::string& name, std::string value);
  // The first loads of /dashboard get the scenarios of `per_load` in order, later ones `then`.
  void set_scenarios(std::vector<std::string> per_load, std::string then);
  size_t dashboard_loads() const;
  // GETs of `path` are answered with the answers of `first` in order, then with `then` (until
  // set again). Paths never set are 404.
  void set_answers(const std::string& path, std::vector<Answer> first, Answer then);
  // How many GETs of `path` were answered from set_answers.
  size_t answered(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  bool saw_path(const std::string& path) const;
  std::vector<std::string> reports(const std::string& name) const;
  std::optional<std::string> last_report(const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program under test, started with the temporary home; its output goes to a log file.
class Program {
 public:
  Program(const TempHome& home, std::filesystem::path log, std::vector<std::string> args = {},
          std::string exe = VELTO_E2E_PROGRAM);
  ~Program();
  bool running();
  // Waits for the process to end; false when it is still running after `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout);
  void kill_now();
  // SIGTERM: the session's request to quit.
  void terminate();
  std::string log() const;
  // How the process ended ("exit status 1", "signal 11"), or "running".
  std::string ended_how() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::filesystem::path log_;
};

// The program's visible top-level window named `title`, if any.
std::optional<std::string> find_window(const std::string& title);
// WM_NAME as xprop reports it.
std::optional<std::string> window_title(const std::string& id);
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::optional<Geometry> window_geometry(const std::string& id);
bool screenshot(const std::filesystem::path& file);
// True when something accepts connections on 127.0.0.1:<port>.
bool port_in_use(int port);

// The stand-in's second port (the application host on another port) is port() plus this: far
// from the ports of the other e2e runs on this machine, which lie close together.
inline constexpr int OTHER_PORT_OFFSET = 1000;

std::filesystem::path artefact_dir();
std::filesystem::path cert_path();
int port();

}  // namespace velto::e2e
