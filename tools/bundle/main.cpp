// velto_bundle: the pieces of an application bundle that scripts/package cannot write with
// standard tools — the Info.plist (through libplist), the icon files, and the code-signature
// manifest of a laid-out bundle (the same code that checks it when an update arrives).
//
//   velto_bundle info-plist <config/app.json> <version> <out>
//   velto_bundle icons <config/app.json> <folder>   the icon files app.json lists, under <folder>
//   velto_bundle manifest <Velto.app>     writes <Velto.app>/Contents/_CodeSignature/manifest
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "context_gen/window_icon.h"
#include "updater/code_signature.h"
#include "updater/info_plist.h"

namespace {

namespace fs = std::filesystem;

// Truncates the file and writes the bytes verbatim. It returns true only if the stream is still
// good after flushing, so a failure to open or to write yields false.
bool write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

// Big-endian, the byte order that PNG chunk lengths and icns lengths use.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts only the data, while the CRC-32 covers type plus data. For IEND: length 0,
// then the four type bytes, then the CRC of those four bytes.
void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// Each scanline is a filter byte of zero followed by n×4 RGBA bytes. For n = 128 the raw data is
// 128 × 513 = 65,664 bytes.
std::string icon_png(int n) {
  const auto pixels = velto::gen::render_icon(n);
  std::string raw;
  for (int y = 0; y < n; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * n * 4, n * 4);
  }
  // compressBound gives the worst-case size; compress2 at level 9 lowers size to the actual
  // length, and packed is then trimmed to it.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  std::string header;
  put_u32(header, n);
  put_u32(header, n);
  // Bit depth 8 and colour type 6, followed by zero for compression method, filter method and
  // interlace.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The icon container of the bundle's own platform: PNG images of 128, 256 and 512 pixels.
std::string icon_icns() {
  std::string body;
  for (auto [type, size] : {std::pair{"ic07", 128}, {"ic08", 256}, {"ic09", 512}}) {
    std::string png = icon_png(size);
    body += std::string(type, 4);
    // Each element's length counts its own 8-byte type-and-length header as well as the PNG.
    put_u32(body, static_cast<uint32_t>(png.size() + 8));
    body += png;
  }
  std::string out = "icns";
  // The file length includes the 8-byte header made of "icns" and this length.
  put_u32(out, static_cast<uint32_t>(body.size() + 8));
  return out + body;
}

// The pixels of an icon file named "<n>x<n>.png" or "<n>x<n>@<s>x.png": n, or n times s.
std::optional<int> png_pixels(const std::string& file_name) {
  // Width and height may have up to four digits each, and an optional scale runs from 1 to 4.
  static const std::regex NAME(R"(([0-9]{1,4})x([0-9]{1,4})(@([1-4])x)?\.png)");
  std::smatch m;
  // Only square names are accepted, since the two captured texts must be equal.
  if (!std::regex_match(file_name, m, NAME) || m[1] != m[2]) return std::nullopt;
  int size = std::stoi(m[1]) * (m[4].matched ? std::stoi(m[4]) : 1);
  if (size < 16 || size > 1024) return std::nullopt;
  return size;
}

// Returns 0, or 1 at the first entry it cannot make or write; files written for earlier entries
// stay on disk.
int write_icons(const char* config, const fs::path& folder) {
  std::ifstream in(config);
  // Parses without exceptions. A parse failure yields a discarded value, which is not an object,
  // so the list becomes null and is reported as listing no icon files.
  const auto app = nlohmann::json::parse(in, nullptr, false);
  const auto list =
      app.is_object() ? app.value("/bundle/icon"_json_pointer, nlohmann::json()) : nlohmann::json();
  if (!list.is_array()) {
    std::cerr << "velto_bundle: " << config << " lists no icon files\n";
    return 1;
  }
  for (const auto& entry : list) {
    // A non-string entry becomes an empty path, and a path that is empty, absolute or contains a
    // ".." component is refused. Accepted entries therefore resolve under the output folder.
    const fs::path relative = entry.is_string() ? fs::path(entry.get<std::string>()) : fs::path();
    bool inside = !relative.empty() && relative.is_relative();
    for (const auto& part : relative) inside = inside && part != "..";
    std::optional<std::string> bytes;
    // Any .icns name gets the same three-size container; every other name must pass png_pixels.
    if (inside && relative.extension() == ".icns") {
      bytes = icon_icns();
    } else if (auto size = inside ? png_pixels(relative.filename().string()) : std::nullopt) {
      bytes = icon_png(*size);
    }
    if (!bytes) {
      std::cerr << "velto_bundle: cannot make the icon file " << entry.dump() << "\n";
      return 1;
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing, and that failure is folded into
    // the write check.
    fs::create_directories((folder / relative).parent_path(), ec);
    if (ec || !write(folder / relative, *bytes)) {
      std::cerr << "velto_bundle: cannot write " << (folder / relative) << "\n";
      return 1;
    }
  }
  return 0;
}

// Exit code 2 marks wrong arguments, apart from the 1 that every failing command returns.
int usage() {
  std::cerr << "usage: velto_bundle info-plist <app.json> <version> <out> | "
               "icons <app.json> <folder> | manifest <app>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  // Each command also requires its exact argument count; a mismatch falls through to usage.
  if (command == "info-plist" && argc == 5) {
    // Identity and minimum system version from the application's configuration.
    std::ifstream in(argv[2]);
    const auto app = nlohmann::json::parse(in, nullptr, false);
    if (app.is_discarded() || !app.is_object()) {
      std::cerr << "velto_bundle: " << argv[2] << " is not the application's configuration\n";
      return 1;
    }
    velto::updater::BundleInfo info;
    // A missing identifier or minimumSystemVersion becomes an empty string, and a missing
    // productName becomes "Velto".
    info.identifier = app.value("identifier", "");
    info.short_version = argv[3];
    info.executable = "velto";
    const std::string minimum =
        app.value("/bundle/macOS/minimumSystemVersion"_json_pointer, std::string());
    return write(argv[4],
                 velto::updater::write_info_plist(info, app.value("productName", "Velto"), minimum))
               ? 0
               : 1;
  }
  if (command == "icons" && argc == 4) return write_icons(argv[2], argv[3]);
  if (command == "manifest" && argc == 3) {
    const fs::path app = argv[2];
    // Scans the laid-out bundle. A scan error is printed and exits with 1; otherwise the manifest
    // text is written inside that same bundle.
    auto manifest = velto::updater::scan_bundle(app);
    if (!manifest) {
      std::cerr << "velto_bundle: " << manifest.error().text() << "\n";
      return 1;
    }
    return write(app / velto::updater::MANIFEST_PATH, velto::updater::write_manifest(*manifest))
               ? 0
               : 1;
  }
  return usage();
}
