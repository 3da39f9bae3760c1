// Parses every input of the web-platform URL test data (urltestdata.json) with its base in a loop
// and prints the time per URL, next to the time that Node.js's built-in URL takes for the same
// inputs in the same run, and their ratio.
//
//   velto_bench_url_parse [--iterations N] [--node PATH]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/url.h"
#include "wpt_url_data.h"

// Passed to posix_spawnp, so node inherits this process's environment, PATH included.
extern char** environ;

namespace {

using velto::Url;

// Keeps the base both as text, for the variant that parses it on every call, and pre-parsed, for
// the variant that reuses it.
struct Case {
  std::string input;
  std::optional<std::string> base_text;
  std::optional<Url> base;  // parsed once, up front
  // True when the test data does not mark the input as a failure.
  bool valid = false;
};

// Each timing folds its summed results in here. Because the variable is volatile, the compiler
// cannot discard the parse loops as having no effect.
volatile size_t g_sink = 0;

// Nanoseconds per URL over `iterations` passes of `run` (one pass = `count` URLs).
template <class F>
double time_per_url(int iterations, size_t count, F run) {
  // One untimed pass first. Its result still goes into the sink.
  size_t sink = run();  // warm-up
  velto::TimePoint start = velto::now();
  for (int i = 0; i < iterations; ++i) sink += run();
  velto::Duration elapsed = velto::now() - start;
  g_sink = g_sink + sink;
  double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  // Divides by iterations × count. For example, 500 iterations of 800 URLs is 400000 parses; 0.2 s
  // over them gives 500 ns per URL.
  return ns / (static_cast<double>(iterations) * static_cast<double>(count));
}

// The same measurement in Node.js: `new URL(input, base)` for every input, failures included
// (they throw), and for the valid inputs alone. Prints "all <ns>", "valid <ns>" and the version.
constexpr const char* NODE_SCRIPT = R"JS(
const fs = require('fs');
const [file, iterationsText] = process.argv.slice(1);
const iterations = Number(iterationsText);
const cases = JSON.parse(fs.readFileSync(file, 'utf8')).filter(c => typeof c === 'object');
const all = cases.map(c => [c.input, c.base === null ? undefined : c.base]);
const valid = cases.filter(c => !c.failure).map(c => [c.input, c.base === null ? undefined : c.base]);
function pass(list) {
  let sink = 0;
  for (const [input, base] of list) {
    try { sink += new URL(input, base).href.length; } catch (e) { sink += 1; }
  }
  return sink;
}
function time(list) {
  let sink = 0;
  for (let i = 0; i < Math.max(10, iterations / 10); i++) sink += pass(list);
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) sink += pass(list);
  const ns = Number(process.hrtime.bigint() - start);
  if (sink === 0) console.log('');
  return ns / (iterations * list.length);
}
console.log('all ' + time(all));
console.log('valid ' + time(valid));
console.log('version ' + process.version);
)JS";

// Filled from node's output. version stays empty if no "version" line is printed.
struct NodeFigures {
  double all = 0;
  double valid = 0;
  std::string version;
};

// Runs the script with `node -e`, passing the data file and the iteration count as arguments.
// Under -e, process.argv.slice(1) yields exactly those two. It reads node's standard output
// through a pipe and returns nullopt in these cases: the pipe or spawn fails, node exits
// abnormally or with a non-zero status, or either timing line is missing.
std::optional<NodeFigures> run_node(const std::string& node, const std::string& file,
                                    int iterations) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end. Both original descriptors are then
  // closed, so only stdout refers to the pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string iterations_text = std::to_string(iterations);
  std::vector<char*> argv = {const_cast<char*>(node.c_str()), const_cast<char*>("-e"),
                             const_cast<char*>(NODE_SCRIPT),  const_cast<char*>(file.c_str()),
                             iterations_text.data(),          nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading. Otherwise read would never see end of file,
  // because a writer would remain open.
  close(fds[1]);
  std::string output;
  if (spawned == 0) {
    char buf[4096];
    ssize_t got;
    // Reads until end of file or a real error. A read interrupted by a signal (EINTR) is retried.
    while ((got = read(fds[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) output.append(buf, static_cast<size_t>(got));
    }
  }
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Reaps the child, retrying when interrupted by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  NodeFigures figures;
  bool have_all = false, have_valid = false;
  size_t start = 0;
  // Splits the output into lines. A last line without a newline ends at output.size().
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // rfind(prefix, 0) == 0 tests whether the line starts with the prefix. The number is read
    // after that prefix: "all 312.5" gives 312.5.
    if (line.rfind("all ", 0) == 0) {
      figures.all = std::strtod(line.c_str() + 4, nullptr);
      have_all = true;
    } else if (line.rfind("valid ", 0) == 0) {
      figures.valid = std::strtod(line.c_str() + 6, nullptr);
      have_valid = true;
    } else if (line.rfind("version ", 0) == 0) {
      figures.version = line.substr(8);
    }
    start = end + 1;
  }
  // Both timings are required. The version line is optional.
  if (!have_all || !have_valid) return std::nullopt;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 500;
  std::string node = "node";
  // Each option needs a following value. Anything else, including an option given last without its
  // value, prints the usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--iterations" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number. The line below then raises the count to 1.
      iterations = std::atoi(argv[++i]);
    } else if (arg == "--node" && i + 1 < argc) {
      node = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--iterations N] [--node PATH]\n", argv[0]);
      return 2;
    }
  }
  if (iterations < 1) iterations = 1;

  const std::string dir = VELTO_CONFORMANCE_DIR;
  std::vector<velto::wpt::UrlCase> data = velto::wpt::load_url_cases(dir);
  // An empty list is treated as an unreadable file.
  if (data.empty()) {
    std::fprintf(stderr, "cannot read %s/urltestdata.json\n", dir.c_str());
    return 1;
  }
  std::vector<Case> cases;
  for (const auto& c : data) {
    Case item;
    item.input = c.input;
    item.base_text = c.base;
    item.valid = !c.failure;
    // Cases whose base fails to parse are dropped. The node script times every object in the file,
    // so the two sides can cover different input counts.
    if (c.base) {
      velto::Result<Url> base = Url::parse(*c.base);
      if (!base.ok()) continue;
      item.base = *base;
    }
    cases.push_back(std::move(item));
  }
  // Pointers into cases. They stay valid because cases is not changed after this point.
  std::vector<const Case*> valid;
  for (const Case& c : cases) {
    if (c.valid) valid.push_back(&c);
  }

  // Each pass adds the href length of every parsed URL, or 1 for every failure, so the result
  // depends on every parse.
  auto parse_all = [&] {
    size_t sink = 0;
    for (const Case& c : cases) {
      velto::Result<Url> url = Url::parse(c.input, c.base ? &*c.base : nullptr);
      sink += url.ok() ? url->href().size() : 1;
    }
    return sink;
  };
  // Parses the base text again on every call. This mirrors new URL(input, base), which takes the
  // base as a string.
  auto parse_all_with_base_text = [&] {
    size_t sink = 0;
    for (const Case& c : cases) {
      velto::Result<Url> url =
          c.base_text ? Url::parse(c.input, *c.base_text) : Url::parse(c.input);
      sink += url.ok() ? url->href().size() : 1;
    }
    return sink;
  };
  auto parse_valid = [&] {
    size_t sink = 0;
    for (const Case* c : valid) {
      velto::Result<Url> url = Url::parse(c->input, c->base ? &*c->base : nullptr);
      sink += url.ok() ? url->href().size() : 1;
    }
    return sink;
  };

  // The three measurements run one after another, each with its own warm-up pass.
  double ours_all = time_per_url(iterations, cases.size(), parse_all);
  double ours_base_text = time_per_url(iterations, cases.size(), parse_all_with_base_text);
  double ours_valid = time_per_url(iterations, valid.size(), parse_valid);

  std::printf("url_parse: %zu inputs (%zu valid), %d iterations\n", cases.size(), valid.size(),
              iterations);
  std::printf("  velto Url::parse, base parsed once     %9.1f ns/URL\n", ours_all);
  std::printf("  velto Url::parse, base parsed per call %9.1f ns/URL\n", ours_base_text);
  std::printf("  velto Url::parse, valid inputs only    %9.1f ns/URL\n", ours_valid);

  // Node gets the same iteration count, but warms up with max(10, iterations / 10) passes instead
  // of one.
  std::optional<NodeFigures> theirs = run_node(node, dir + "/urltestdata.json", iterations);
  if (!theirs) {
    // A missing or failing node is not an error: our figures are still printed and the program
    // exits with 0.
    std::printf("  node: not available, no ratio\n");
    return 0;
  }
  std::printf("  node %s new URL(input, base)     %9.1f ns/URL\n", theirs->version.c_str(),
              theirs->all);
  std::printf("  node %s new URL, valid only      %9.1f ns/URL\n", theirs->version.c_str(),
              theirs->valid);
  // The ratio is node's time over ours, so above 1 means our parse is faster. 600 ns against 300
  // ns prints 2.00x.
  std::printf("  ratio node/velto, all inputs            %6.2fx (base parsed per call: %.2fx)\n",
              theirs->all / ours_all, theirs->all / ours_base_text);
  std::printf("  ratio node/velto, valid inputs only     %6.2fx\n", theirs->valid / ours_valid);
  return 0;
}
