/*
 * Checks an app bundle against a signed manifest of its contents, and builds such manifests.
 * check_code_signature first verifies the minisign signature over the raw manifest bytes and the
 * team and identifier in its trusted comment. Only then does it parse the manifest, which must be
 * in canonical form: sorted, unique, every parent folder listed, each byte escaped in exactly one
 * way. It then checks that the manifest's links stay inside the bundle and scans the bundle
 * without following links. It compares that scan with the manifest entry by entry, and hashes the
 * files last. Failures split into NotARelease for the bundle's fault and CouldNotCheck for this
 * machine's.
 */
#include "updater/code_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "base/file.h"
#include "sign/minisign.h"

namespace velto::updater {
namespace {

constexpr std::string_view HEADER = "velto-code-manifest 1";
// Most entries a bundle may hold, and most links one resolution may pass through.
constexpr size_t MAX_ENTRIES = 1000000;
constexpr int MAX_LINK_HOPS = 40;

VerifyError refused(std::string message) {
  return {VerifyErrorKind::NotARelease, std::move(message)};
}

VerifyError could_not_check(std::string message) {
  return {VerifyErrorKind::CouldNotCheck, std::move(message)};
}

// A read error: a missing file is the bundle's fault, anything else this machine's.
VerifyError read_error(int e, const std::string& path) {
  // ELOOP is what an O_NOFOLLOW open gives on a link, so a file or folder replaced by a link
  // counts as missing.
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return refused("a file is missing: " + path);
  return could_not_check("could not read " + path + ": " + std::strerror(e));
}

std::string esc(std::string_view text) {
  return escape_manifest_text(text);
}

// Only upper-case digits are accepted, as escape_manifest_text writes them, so each byte has a
// single spelling.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Fewer than two characters after the "%" make a bad escape.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const auto decoded = static_cast<unsigned char>(hi * 16 + lo);
      // Only what must be escaped may be.
      if (decoded >= 0x21 && decoded <= 0x7E && decoded != '%') return std::nullopt;
      out.push_back(static_cast<char>(decoded));
      i += 2;
    } else if (c < 0x21 || c > 0x7E) {
      return std::nullopt;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Always yields at least one piece: empty text gives one empty piece, and "a//b" gives "a", "",
// "b", which valid_path then refuses.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A relative path of plain components.
bool valid_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (std::string_view part : split(path, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool is_signature_file(std::string_view path) {
  return path == MANIFEST_PATH || path == MANIFEST_SIGNATURE_PATH;
}

// Empty for a top-level path.
std::string_view parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Whether following the link at `path` keeps to the bundle: each link on the way is replaced by
// its target as the manifest records it, and ".." never climbs above the bundle.
bool link_stays_inside(const std::map<std::string, const ManifestEntry*>& entries,
                       const std::string& path) {
  // Starts at the link's own folder, as components.
  std::vector<std::string> at;
  for (auto part : split(parent_of(path), '/')) {
    if (!part.empty()) at.emplace_back(part);
  }
  std::deque<std::string> todo;
  // An empty or absolute target is refused. The target's parts go to the front of the queue in
  // order, so they are resolved before what remained of an earlier target.
  auto queue_target = [&](const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    const auto parts = split(target, '/');
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
    return true;
  };
  // `path` must be in `entries`; at() throws otherwise.
  if (!queue_target(entries.at(path)->target)) return false;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the bundle: a link in "Contents" with target "../../x" empties `at` on the
      // first ".." and fails on the second.
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    std::string joined;
    for (const auto& p : at) joined += (joined.empty() ? "" : "/") + p;
    auto found = entries.find(joined);
    // A prefix that the manifest lists as a link is replaced by its target, resolved from the
    // link's folder. A component the manifest does not list is kept as it is.
    if (found != entries.end() && found->second->type == ManifestEntry::Type::Link) {
      // Bounds chains and cycles, such as two links that point at each other.
      if (++hops > MAX_LINK_HOPS) return false;
      at.pop_back();
      if (!queue_target(found->second->target)) return false;
    }
  }
  return true;
}

Result<std::string, VerifyError> hash_file(const std::filesystem::path& file,
                                           const std::string& shown) {
  // O_NOFOLLOW keeps a file swapped for a link from being read through it; the open fails with
  // ELOOP instead.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return read_error(errno, shown);
  sign::Sha256 hash;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[1 << 20]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), 1 << 20);
    // A read interrupted by a signal is retried; any other failure closes the descriptor before
    // returning.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return read_error(e, shown);
    }
    if (n == 0) break;
    hash.update({buf.get(), static_cast<size_t>(n)});
  }
  ::close(fd);
  return hash.finish_hex();
}

// Walks the bundle below `root` (not following links) into `out`, at most `limit` entries.
class Scanner {
 public:
  // `limit` caps the entries gathered across the whole recursive walk, because `out` is shared by
  // every level.
  Scanner(std::filesystem::path root, bool hash, size_t limit)
      : root_(std::move(root)), hash_(hash), limit_(limit) {}

  std::optional<VerifyError> walk(const std::string& rel, Manifest& out) {
    const std::filesystem::path dir = rel.empty() ? root_ : root_ / rel;
    std::vector<std::string> names;
    {
      // Only the root may be reached through a link; each folder below is opened with O_NOFOLLOW.
      const int fd =
          ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
      if (fd < 0) return read_error(errno, rel.empty() ? "the app" : esc(rel));
      auto listed = folder_names(fd);
      ::close(fd);
      if (!listed) return read_error(listed.error(), esc(rel));
      names = std::move(*listed);
    }
    // Sorting here only fixes the order of the walk. The caller still sorts the result, because
    // depth-first order differs from byte order: "a/x" is walked before "a-b", but "-" sorts below
    // "/".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = rel.empty() ? name : rel + "/" + name;
      // The manifest and its signature are never part of the manifest.
      if (is_signature_file(path)) continue;
      // The caller passes the manifest's size plus one, so a bundle much larger than its manifest
      // stops early; a single extra entry is caught by compare.
      if (out.size() >= limit_) {
        return refused("a file is not covered by the code signature: " + esc(path));
      }
      const std::filesystem::path full = root_ / path;
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) return read_error(errno, esc(path));
      ManifestEntry entry;
      entry.path = path;
      if (S_ISDIR(st.st_mode)) {
        entry.type = ManifestEntry::Type::Folder;
        out.push_back(entry);
        if (auto e = walk(path, out)) return e;
      } else if (S_ISREG(st.st_mode)) {
        entry.type = ManifestEntry::Type::File;
        // Keeps the nine permission bits that the manifest's three octal digits hold.
        entry.mode = st.st_mode & 0777;
        if (hash_) {
          auto digest = hash_file(full, esc(path));
          if (!digest) return digest.error();
          entry.sha256 = std::move(*digest);
        }
        out.push_back(std::move(entry));
      } else if (S_ISLNK(st.st_mode)) {
        entry.type = ManifestEntry::Type::Link;
        // readlink writes no terminating NUL; the string is cut to the `n` bytes it returned.
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
        if (n < 0) return read_error(errno, esc(path));
        target.resize(static_cast<size_t>(n));
        entry.target = std::move(target);
        out.push_back(std::move(entry));
      } else {
        // Devices, sockets and pipes make the bundle refused.
        return refused("the app holds something other than files, folders and links: " + esc(path));
      }
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path root_;
  bool hash_;
  size_t limit_;
};

const char* type_name(ManifestEntry::Type type) {
  switch (type) {
    case ManifestEntry::Type::Folder:
      return "a folder";
    case ManifestEntry::Type::File:
      return "a file";
    case ManifestEntry::Type::Link:
      return "a link";
  }
  // Only reached with a value outside the enum.
  return "";
}

// Three octal digits of the low nine bits, e.g. 0755 gives "755"; higher bits are dropped.
std::string octal3(uint32_t mode) {
  char buf[4] = {static_cast<char>('0' + ((mode >> 6) & 7)),
                 static_cast<char>('0' + ((mode >> 3) & 7)), static_cast<char>('0' + (mode & 7)),
                 0};
  return buf;
}

// Compares the bundle as scanned with the signed manifest, both sorted by path.
std::optional<VerifyError> compare(const Manifest& signed_entries, const Manifest& found) {
  size_t i = 0, j = 0;
  while (i < signed_entries.size() || j < found.size()) {
    if (j == found.size() ||
        (i < signed_entries.size() && signed_entries[i].path < found[j].path)) {
      return refused("a signed file is missing: " + esc(signed_entries[i].path));
    }
    if (i == signed_entries.size() || found[j].path < signed_entries[i].path) {
      return refused("a file is not covered by the code signature: " + esc(found[j].path));
    }
    const ManifestEntry& want = signed_entries[i];
    const ManifestEntry& got = found[j];
    if (want.type != got.type) {
      return refused(esc(got.path) + " is " + type_name(got.type) + " but was signed as " +
                     type_name(want.type));
    }
    // Digests are not compared here; the caller hashes files only after the structure matches.
    if (want.type == ManifestEntry::Type::File && want.mode != got.mode) {
      return refused("the mode of " + esc(got.path) + " was changed after signing (" +
                     octal3(got.mode) + ", signed " + octal3(want.mode) + ")");
    }
    if (want.type == ManifestEntry::Type::Link && want.target != got.target) {
      return refused("the link " + esc(got.path) + " was changed after signing");
    }
    ++i, ++j;
  }
  return std::nullopt;
}

}  // namespace

// A space becomes "%20" and a percent sign "%25", so the fields hold no spaces and split() on " "
// is unambiguous.
std::string escape_manifest_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || c == '%') {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

Result<Manifest> parse_manifest(std::string_view text) {
  // The final newline is required and then removed, so an empty line anywhere, or an extra one at
  // the end, is an unknown line.
  if (text.empty() || text.back() != '\n') return err("the manifest does not end a line");
  text.remove_suffix(1);
  const auto lines = split(text, '\n');
  if (lines.front() != HEADER) return err("the manifest has no header");
  Manifest manifest;
  std::set<std::string, std::less<>> folders;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string where = " (line " + std::to_string(n + 1) + ")";
    const auto fields = split(lines[n], ' ');
    ManifestEntry entry;
    std::string_view path_text;
    // Each kind needs an exact field count; a doubled space adds an empty field and fails the
    // count.
    if (fields[0] == "d" && fields.size() == 2) {
      entry.type = ManifestEntry::Type::Folder;
      path_text = fields[1];
    } else if (fields[0] == "f" && fields.size() == 4) {
      entry.type = ManifestEntry::Type::File;
      const std::string_view mode = fields[1];
      if (mode.size() != 3 || mode.find_first_not_of("01234567") != std::string_view::npos) {
        return err("the manifest has a bad mode" + where);
      }
      entry.mode =
          static_cast<uint32_t>(((mode[0] - '0') << 6) | ((mode[1] - '0') << 3) | (mode[2] - '0'));
      // Lower-case hex only, the form scan_bundle's digests are compared in.
      if (fields[2].size() != 64 ||
          fields[2].find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return err("the manifest has a bad digest" + where);
      }
      entry.sha256 = std::string(fields[2]);
      path_text = fields[3];
    } else if (fields[0] == "l" && fields.size() == 3) {
      entry.type = ManifestEntry::Type::Link;
      auto target = unescape(fields[1]);
      if (!target || target->empty() || target->find('\0') != std::string::npos) {
        return err("the manifest has a bad link target" + where);
      }
      entry.target = std::move(*target);
      path_text = fields[2];
    } else {
      return err("the manifest has a line it does not know" + where);
    }
    auto path = unescape(path_text);
    // The manifest may not list the manifest or signature file, since the scan always leaves them
    // out.
    if (!path || !valid_path(*path) || is_signature_file(*path)) {
      return err("the manifest has a bad path" + where);
    }
    // A strictly increasing order rules out both disorder and a path listed twice.
    if (!manifest.empty() && !(manifest.back().path < *path)) {
      return err("the manifest is not in order" + where);
    }
    const std::string_view parent = parent_of(*path);
    // A parent sorts before its children, so it must already be in `folders`.
    if (!parent.empty() && !folders.contains(parent)) {
      return err("the manifest lists a path whose folder it does not list" + where);
    }
    entry.path = std::move(*path);
    if (entry.type == ManifestEntry::Type::Folder) folders.insert(entry.path);
    manifest.push_back(std::move(entry));
    // Checked after each entry, so the error comes at MAX_ENTRIES + 1 entries.
    if (manifest.size() > MAX_ENTRIES) return err("the manifest lists too many files");
  }
  return manifest;
}

// Writes the text parse_manifest reads; entries are written in the order given, which the caller
// must sort for parsing to succeed.
std::string write_manifest(const Manifest& manifest) {
  std::string out = std::string(HEADER) + "\n";
  for (const auto& e : manifest) {
    switch (e.type) {
      case ManifestEntry::Type::Folder:
        out += "d " + esc(e.path) + "\n";
        break;
      case ManifestEntry::Type::File:
        out += "f " + octal3(e.mode) + " " + e.sha256 + " " + esc(e.path) + "\n";
        break;
      case ManifestEntry::Type::Link:
        out += "l " + esc(e.target) + " " + esc(e.path) + "\n";
        break;
    }
  }
  return out;
}

// The walk's error kind is dropped; only its message is kept.
Result<Manifest> scan_bundle(const std::filesystem::path& bundle, bool hash) {
  Manifest out;
  Scanner scanner(bundle, hash, MAX_ENTRIES);
  if (auto e = scanner.walk("", out)) return err(e->message);
  std::sort(out.begin(), out.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  return out;
}

std::string code_signature_comment(std::string_view team_id, std::string_view bundle_id) {
  return "team:" + std::string(team_id) + " identifier:" + std::string(bundle_id);
}

VerifyResult check_code_signature(const CodeSigningIdentity& identity,
                                  const std::filesystem::path& bundle) {
  // An unusable key is this build's fault, not the bundle's.
  auto key = sign::parse_public_key_base64(identity.public_key);
  if (!key)
    return could_not_check("the code-signing key of this build is not usable: " +
                           key.error().text());

  auto manifest_file = read_regular_file(bundle / MANIFEST_PATH, MAX_MANIFEST_BYTES);
  auto signature_file =
      read_regular_file(bundle / MANIFEST_SIGNATURE_PATH, MAX_MANIFEST_SIGNATURE_BYTES);
  // Both files are read before either is judged; the manifest's error is reported first.
  for (const auto* f : {&manifest_file, &signature_file}) {
    if (f->ok()) continue;
    switch (f->error().kind) {
      case FileReadError::Kind::TooLarge:
        return refused("the code signature is too large");
      case FileReadError::Kind::Missing:
      case FileReadError::Kind::NotRegular:
        return refused("the app has no code signature");
      case FileReadError::Kind::Unreadable:
        return could_not_check("could not read the code signature: " + f->error().text());
    }
  }

  // The signature is verified over the manifest's raw bytes before the manifest is parsed.
  auto signature = sign::parse_signature(*signature_file);
  if (!signature) return refused("the code signature is damaged: " + signature.error().text());
  const std::string& m = *manifest_file;
  if (Status valid =
          sign::verify(*key, *signature, {reinterpret_cast<const uint8_t*>(m.data()), m.size()});
      !valid) {
    return refused("the code signature is not valid: " + valid.error().text());
  }
  // Each key must occur exactly once in the trusted comment.
  const auto teams = sign::comment_values(signature->trusted_comment, "team");
  const auto ids = sign::comment_values(signature->trusted_comment, "identifier");
  if (teams.size() != 1) return refused("the code signature names no single team");
  if (teams[0] != identity.team_id) {
    return refused("the app was signed by team " + esc(teams[0]) + ", not " + identity.team_id);
  }
  if (ids.size() != 1) return refused("the code signature names no single identifier");
  if (ids[0] != identity.bundle_id) {
    return refused("the app was signed as " + esc(ids[0]) + ", not " + identity.bundle_id);
  }

  auto manifest = parse_manifest(m);
  if (!manifest) return refused("the code signature is damaged: " + manifest.error().text());
  std::map<std::string, const ManifestEntry*> by_path;
  // `by_path` points into `*manifest`, which is not changed while the pointers are in use.
  for (const auto& e : *manifest) by_path.emplace(e.path, &e);
  for (const auto& e : *manifest) {
    // Links are judged by the targets the signed manifest records, before the disk is read.
    if (e.type == ManifestEntry::Type::Link && !link_stays_inside(by_path, e.path)) {
      return refused("the link " + esc(e.path) + " leads out of the app");
    }
  }

  Manifest found;
  // The scan skips hashing; digests are read only once paths, types, modes and link targets match.
  Scanner scanner(bundle, false, manifest->size() + 1);
  if (auto e = scanner.walk("", found)) return *e;
  std::sort(found.begin(), found.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  if (auto e = compare(*manifest, found)) return *e;

  // Files are hashed in manifest order.
  for (const auto& e : *manifest) {
    if (e.type != ManifestEntry::Type::File) continue;
    auto digest = hash_file(bundle / e.path, esc(e.path));
    if (!digest) return digest.error();
    if (*digest != e.sha256) return refused(esc(e.path) + " was changed after signing");
  }
  // Empty result: the signature holds.
  return {};
}

}  // namespace velto::updater
