/*
 * Builds the update releases the cases serve: copy_of_next copies the packaged next bundle into
 * the work folder, sign_manifest signs its manifest again, pack tars it, and release signs the
 * archive with minisign and returns its bytes with a JSON document. Each tool goes through
 * run_or_throw, so a failed run stops the case.
 */
#include "releases.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace velto::e2e {

namespace fs = std::filesystem;

namespace {

// Joins argv with single spaces so the error shows the exact command; on success the tool's output
// is returned, which release_document uses as the base64 text.
std::string run_or_throw(const std::vector<std::string>& argv) {
  auto out = run_tool(argv);
  if (!out) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error("failed: " + line);
  }
  return *out;
}

// The third line of a minisign signature file, without its prefix.
std::string trusted_comment(const fs::path& sig) {
  const std::string text = read_file(sig);
  constexpr std::string_view PREFIX = "trusted comment: ";
  const size_t at = text.find(PREFIX);
  if (at == std::string::npos) throw std::runtime_error("no trusted comment in " + sig.string());
  const size_t from = at + PREFIX.size();
  // If no newline follows, find gives npos and substr takes the rest of the text.
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

fs::path packaged_release(const std::string& version) {
  return fs::path(VELTO_E2E_RELEASES) / version;
}

fs::path e2e_key(const std::string& name) {
  return fs::path(VELTO_E2E_KEYS) / (name + ".key");
}

void copy_bundle(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string folder_fingerprint(const fs::path& root) {
  std::vector<std::string> lines;
  // The default iterator does not follow directory links and lstat reads a link itself, so a link
  // swapped for its target changes the text.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) {
      lines.push_back(it->path().lexically_relative(root).string() + " unreadable");
      continue;
    }
    // st_mode holds the file type as well as the permissions; a replaced file gets a new inode,
    // and a rewrite or chmod moves the change time even at an equal size.
    lines.push_back(it->path().lexically_relative(root).string() + " " +
                    std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec));
  }
  // Sorting takes the filesystem's iteration order out of the comparison.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code form, a missing folder gives an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string release_document(const std::string& version, const fs::path& sig) {
  nlohmann::json doc = {
      {"version", version},
      {"url", https_url(APP_HOST, ARCHIVE_PATH)},
      {"signature", run_or_throw({"base64", "-w0", sig.string()})},
  };
  return doc.dump();
}

ReleaseMaker::ReleaseMaker(fs::path work) : work_(std::move(work)) {
  fs::create_directories(work_);
}

fs::path ReleaseMaker::copy_of_next(const std::string& name) {
  const fs::path app = work_ / name / "Velto.app";
  // Removing <work>/<name> first lets a case reuse a name, and copy_bundle needs an absent
  // destination.
  fs::remove_all(app.parent_path());
  copy_bundle(packaged_release(NEXT_VERSION) / "Velto.app", app);
  return app;
}

void ReleaseMaker::sign_manifest(const fs::path& app, const std::string& key) {
  const fs::path manifest = app / "Contents/_CodeSignature/manifest";
  const fs::path sig = app / "Contents/_CodeSignature/manifest.minisig";
  // The comment is read before minisign overwrites the file, so the new signature keeps the
  // packaged one's trusted comment.
  const std::string comment = trusted_comment(sig);
  run_or_throw({"minisign", "-S", "-s", e2e_key(key).string(), "-m", manifest.string(), "-x",
                sig.string(), "-t", comment});
}

fs::path ReleaseMaker::pack(const fs::path& app, const std::vector<std::string>& extra) {
  const fs::path dir = app.parent_path();
  const fs::path archive = dir / "Velto.app.tar.gz";
  // Sorted names and owner and group 0 keep the archive independent of the work folder's order and
  // users; extra names are taken relative to dir.
  std::vector<std::string> argv = {"tar",
                                   "-C",
                                   dir.string(),
                                   "--sort=name",
                                   "--owner=0",
                                   "--group=0",
                                   "--numeric-owner",
                                   "--format=gnu",
                                   "-czf",
                                   archive.string(),
                                   "Velto.app"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  run_or_throw(argv);
  return archive;
}

MadeRelease ReleaseMaker::release(const fs::path& archive, const std::string& key,
                                  const std::string& version, const std::string& signed_version) {
  // Example: version "1.2" with signed_version "1.1" offers 1.2 while the trusted comment says
  // version:1.1.
  const fs::path sig = archive.string() + ".minisig";
  run_or_throw({"minisign", "-S", "-s", e2e_key(key).string(), "-m", archive.string(), "-x",
                sig.string(), "-t", "file:Velto.app.tar.gz\tversion:" + signed_version});
  return {read_file(archive), release_document(version, sig)};
}

}  // namespace velto::e2e
