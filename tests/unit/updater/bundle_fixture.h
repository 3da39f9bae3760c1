// Application bundles for the updater tests: laid out in a folder, their manifest written and
// signed by the real minisign tool with keys made at test time.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/base64.h"
#include "minisign_tool.h"
#include "shell/components/update.h"
#include "sign/minisign.h"
#include "updater/code_signature.h"
#include "updater/info_plist.h"
#include "updater/verify.h"

namespace velto::testing {

inline constexpr const char* TEAM = "MRVNT0A1B2";
inline constexpr const char* BUNDLE_ID = "ai.morvanto.desktop";

inline std::string key_setting(const MinisignKey& key) {
  const std::string file = key.public_file();
  return velto::encode_base64({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
}

inline void put_file(const std::filesystem::path& path, const std::string& content,
                     std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::permissions(path, mode);
}

// A small bundle: Info.plist naming `version`, the executable, an icon and a desktop entry.
inline void lay_out_bundle(const std::filesystem::path& app, const std::string& version,
                           const std::string& executable_text = "#!/bin/sh\necho velto\n") {
  updater::BundleInfo info;
  info.identifier = BUNDLE_ID;
  info.short_version = version;
  info.executable = "velto";
  put_file(app / "Contents" / "Info.plist", updater::write_info_plist(info, "Velto", "10.13"));
  put_file(app / "Contents" / "MacOS" / "velto", executable_text, std::filesystem::perms(0755));
  put_file(app / "Contents" / "Resources" / "velto.png", std::string("\x89PNG\r\n", 6));
  put_file(app / "Contents" / "Resources" / "ai.morvanto.desktop.desktop",
           "[Desktop Entry]\nType=Application\nName=Velto\n");
}

// Writes the bundle's manifest and signs it with `key` for `team` and `identifier`.
inline void sign_bundle(const std::filesystem::path& app, const MinisignKey& key,
                        const std::string& team = TEAM, const std::string& identifier = BUNDLE_ID) {
  std::filesystem::create_directories(app / "Contents" / "_CodeSignature");
  auto manifest = updater::scan_bundle(app);
  if (!manifest)
    throw std::runtime_error("cannot scan " + app.string() + ": " + manifest.error().text());
  const auto path = app / updater::MANIFEST_PATH;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << updater::write_manifest(*manifest);
  key.sign(path, updater::code_signature_comment(team, identifier), false,
           app / updater::MANIFEST_SIGNATURE_PATH);
}

inline updater::VerifierConfig verifier_for(const MinisignKey& key) {
  return {TEAM, BUNDLE_ID, key_setting(key)};
}

// The feed's release of the update archive `archive`: 0.3.0 at https://localhost/Velto.app.tar.gz,
// signed with `key` (the archive is written at `file` to be signed).
inline shell::Release release_of(const std::string& archive, const std::filesystem::path& file,
                                 const MinisignKey& key) {
  std::ofstream(file, std::ios::binary) << archive;
  const std::string sig = slurp(key.sign(file, "timestamp:1\tversion:0.3.0"));
  shell::Release release;
  release.version = "0.3.0";
  release.archive_url = "https://localhost/Velto.app.tar.gz";
  release.signature =
      velto::encode_base64({reinterpret_cast<const uint8_t*>(sig.data()), sig.size()});
  release.document = {{"version", "0.3.0"}, {"url", release.archive_url}};
  return release;
}

// The update component's updater of 0.2.0 that trusts `key`, unpacking with `unpacker`.
inline shell::Updater updater_for(const MinisignKey& key, shell::ArchiveUnpacker unpacker) {
  shell::UpdateSettings settings{{"https://localhost/download/mac/update"}, key_setting(key), true};
  return *shell::UpdaterBuilder(settings, SemVer::parse("0.2.0").value())
              .unpacker(std::move(unpacker))
              .build();
}

}  // namespace velto::testing
