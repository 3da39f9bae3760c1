// The end-to-end harness: a home folder of its own with a recording default handler, the HTTPS
// stand-in for the hosted application, the program as a child process, and the user's tools
// (xdotool, xprop, xwininfo, import) to look at and drive its window.
//
// Host names. Every case runs in a sandbox of its own (run_e2e.sh): a network namespace with only
// its own loopback, and a private /etc/hosts. So the stand-in listens on the default HTTPS port
// 443 and the program under test is built with production-style addresses without a port
// (https://app.velto.test/dashboard), and no case can collide with another run on this machine.
// A name resolves only once the case maps it:
//   - the cases' fixture (e2e_fixture.h) maps STAND_IN_HOSTS (the application host, the sign-in
//     host and the partner domain that the test build of the program is configured with) to
//     127.0.0.1 before every case, where one StandIn serves them all; its pages can tell the
//     hosts apart by the request's Host header (SeenRequest::host);
//   - a case that needs another picture calls map_hosts() itself, before it starts the program:
//     for instance a name on its own loopback address (127.0.0.2, ...) with a second StandIn
//     listening there, or a list without a name so that it does not resolve at all.
// Names outside STAND_IN_HOSTS resolve when mapped, but the test build only trusts the stand-in's
// certificate for the hosts of its own settings. Outside run_e2e.sh the cases refuse to run
// (in_sandbox()); the machine's own /etc/hosts is never changed.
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

namespace velto::e2e {

using namespace std::chrono_literals;

// The hosts of the test build's settings (see tests/e2e/CMakeLists.txt).
inline const std::string APP_HOST = VELTO_E2E_APP_HOST;          // the application host
inline const std::string SIGN_IN_HOST = VELTO_E2E_SIGN_IN_HOST;  // sign-in service and storage
inline const std::string PARTNER_HOST = VELTO_E2E_PARTNER_HOST;  // the remote-browser partner
inline const std::vector<std::string> STAND_IN_HOSTS = {APP_HOST, SIGN_IN_HOST, PARTNER_HOST};
// The versions of the update cases: the program's own (config/app.json), the next release that
// the build packaged (its minor number raised), and one later still that no build made.
inline const std::string VERSION = VELTO_E2E_VERSION;
inline const std::string NEXT_VERSION = VELTO_E2E_NEXT_VERSION;
inline const std::string LATER_VERSION = VELTO_E2E_LATER_VERSION;
// The port the stand-in listens on inside the sandbox: the default one of https.
inline constexpr int STAND_IN_PORT = 443;

// What the stand-in serves for download (the scenario "downloads").
inline constexpr std::string_view REPORT_CSV = "id,total\n1,42\n";          // /files/report.csv
inline constexpr std::string_view TWICE_TXT = "first half\nsecond half\n";  // /files/twice.txt
inline constexpr std::string_view BUILT_CSV = "built,by\nthe page,1\n";     // a blob of the page
inline constexpr std::string_view NOTES_TXT = "plain notes\n";              // /files/notes
inline constexpr std::string_view STORED_TXT = "stored file\n";  // /storage/v1/object/stored.txt

// "https://" + host + path.
std::string https_url(const std::string& host, const std::string& path = "");
// The test build's start address, https://<APP_HOST>/dashboard.
std::string dashboard_url();

// True inside run_e2e.sh's sandbox (its own network namespace and hosts file).
bool in_sandbox();
// Replaces the sandbox's host names (localhost stays): each name resolves to its address.
void map_hosts(const std::vector<std::pair<std::string, std::string>>& names);
// Every name of STAND_IN_HOSTS on 127.0.0.1.
void map_stand_in_hosts();

// How much longer than on a quiet machine of 8 cores or more the cases wait here: 8 / the cores
// this process may run on, at least 1 and at most 4, times the load per core when that is over 1
// (at most 3). VELTO_E2E_TIME_SCALE overrides it.
double time_scale();
// `d` stretched by time_scale().
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// Polls `done` every 100 ms until it holds or `timeout` (stretched by time_scale()) has passed.
bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);
// Waits `d` (stretched by time_scale(), at most twice) for what has no event to wait for: a page
// painting, or a time in which something must not happen.
void settle(std::chrono::milliseconds d);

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

// The stand-in's answer to every GET of a path under /download/ set with StandIn::set_answer.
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

// The HTTPS stand-in for the hosted application and the other hosts of the test build, all on one
// address. /dashboard serves the page of the current scenario; pages report what they saw with
// POST /report?name=<name> and read what the test set with GET /value?name=<name>.
class StandIn {
 public:
  StandIn(std::filesystem::path cert, std::filesystem::path key, std::string address = "127.0.0.1",
          int port = STAND_IN_PORT);
  ~StandIn();
  void start();
  void stop();
  void set_scenario(std::string scenario);
  // A value pages read with GET /value?name=<name> (empty until set).
  void set_value(const std::string& name, std::string value);
  // The first loads of /dashboard get the scenarios of `per_load` in order, later ones `then`.
  void set_scenarios(std::vector<std::string> per_load, std::string then);
  size_t dashboard_loads() const;
  // GETs of `path` (under /download/) get `answer` until it is set again; paths never set, 404.
  void set_answer(const std::string& path, Answer answer);
  // How many GETs of `path` were answered since its answer was set.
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
  // SIGTERM, then SIGKILL for whatever of its process tree is left after 3 s.
  void kill_now();
  // SIGTERM: the session's request to quit.
  void terminate();
  std::string log() const;
  // How the process ended ("exit status 1", "signal 11"), or "running".
  std::string ended_how() const;

 private:
  std::filesystem::path log_;
  testing::ChildProcess child_;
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
// True when something accepts connections on <address>:<port>.
bool port_in_use(int port, const std::string& address = "127.0.0.1");

std::filesystem::path artefact_dir();
// The stand-in's certificate (which the test build trusts) and key, made by the build.
std::filesystem::path cert_path();
std::filesystem::path key_path();

}  // namespace velto::e2e
