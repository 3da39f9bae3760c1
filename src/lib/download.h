// What the main window's web view may save, and where: files from the application's own pages
// and storage land in the Downloads folder under a name that no other file and no other running
// download has, in a file made for that download alone; other web addresses go to the browser;
// anything else is refused.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/new_file.h"
#include "base/url.h"
#include "lib/states.h"
#include "shell/app.h"
#include "shell/window.h"

namespace velto::lib {

inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "download";
inline constexpr int FREE_NAME_LAST_INDEX = 999;
// The longest file name the file system takes, in bytes.
inline constexpr size_t NAME_MAX_BYTES = 255;

inline constexpr std::string_view FOREIGN_DOWNLOAD_LINE =
    "a download that did not come from Velto's own page was not saved";
inline constexpr std::string_view DOWNLOAD_HANDOFF_FAILURE =
    "failed to open a download in the browser: ";

// The registered DownloadClaims (registered by setup before the main window exists; registered
// here, empty, for an application that skipped setup).
DownloadClaims& download_claims(const shell::AppHandle& app);
// True when the path exists (following links) or is claimed by a running download.
bool is_name_taken(const std::set<std::filesystem::path>& claims,
                   const std::filesystem::path& path);
void claim_download_path(std::set<std::filesystem::path>& claims,
                         const std::filesystem::path& path);

// The name a download is saved under: the proposed destination's last component when it is an
// ordinary file name (not empty, "." or ".."), as text with invalid UTF-8 replaced; otherwise
// DEFAULT_DOWNLOAD_NAME.
std::string download_name(const std::filesystem::path& proposed);

// A name split for numbering at its last "." that is not its first character.
struct NameParts {
  std::string stem;
  std::string extension_part;  // "." and the extension, or empty
};
NameParts split_download_name(std::string_view name);
// stem + `middle` + extension part, shortened to NAME_MAX_BYTES where it is longer: the stem is
// cut at its end, on a character boundary, and the middle and the extension part are kept. An
// extension part so long that no character of the stem would stay counts as part of the stem.
std::string fitted_name(const NameParts& parts, std::string_view middle);
// The name itself, shortened as fitted_name does.
std::string first_name(const NameParts& parts);
// stem + " (" + n + ")" + extension part, shortened as fitted_name does.
std::string numbered_name(const NameParts& parts, int n);
// stem + "-" + pid + extension part, shortened as fitted_name does.
std::string last_resort_name(const NameParts& parts, pid_t pid);

// The download handler's own state, shared by all its calls (main thread).
struct DownloadHandlerState {
  AllowedHosts hosts;
  std::shared_ptr<BrowserHandoffGate> gate;
  // The files made for running downloads, by destination, so that a failed download removes
  // only the file it made.
  std::mutex reserved_mutex;
  std::map<std::filesystem::path, FileId> reserved;
};

// Requested: true to go on with the replaced destination, a file made for this download
// (event.reserved, named by event.reserved_file), false to cancel. Finished: releases the name,
// shows a saved file in the file manager, or removes what a failed download made; true.
bool on_download(DownloadHandlerState& state, shell::Window& webview, shell::DownloadEvent& event);

}  // namespace velto::lib
