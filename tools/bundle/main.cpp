// velto_bundle: the pieces of an application bundle that scripts/package cannot write with
// standard tools — the Info.plist (through libplist), the icon as PNG, and the code-signature
// manifest of a laid-out bundle (the same code that checks it when an update arrives).
//
//   velto_bundle info-plist <config/app.json> <version> <out>
//   velto_bundle icon <out.png>
//   velto_bundle manifest <Velto.app>     writes <Velto.app>/Contents/_CodeSignature/manifest
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "context_gen/window_icon.h"
#include "updater/code_signature.h"
#include "updater/info_plist.h"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

std::string icon_png() {
  const auto pixels = velto::gen::render_window_icon();
  const int n = velto::gen::ICON_SIZE;
  std::string raw;
  for (int y = 0; y < n; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * n * 4, n * 4);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  std::string header;
  put_u32(header, n);
  put_u32(header, n);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

int usage() {
  std::cerr << "usage: velto_bundle info-plist <app.json> <version> <out> | icon <out.png> | "
               "manifest <app>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "info-plist" && argc == 5) {
    // Identity and minimum system version from the application's configuration.
    std::ifstream in(argv[2]);
    const auto app = nlohmann::json::parse(in, nullptr, false);
    if (app.is_discarded() || !app.is_object()) {
      std::cerr << "velto_bundle: " << argv[2] << " is not the application's configuration\n";
      return 1;
    }
    velto::updater::BundleInfo info;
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
  if (command == "icon" && argc == 3) return write(argv[2], icon_png()) ? 0 : 1;
  if (command == "manifest" && argc == 3) {
    const fs::path app = argv[2];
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
