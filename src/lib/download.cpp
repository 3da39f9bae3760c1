#include "lib/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <variant>

#include "base/log.h"
#include "base/unicode.h"
#include "context/app_context.h"
#include "lib/policy.h"
#include "shell/components/components.h"

namespace velto::lib {
namespace {

namespace fs = std::filesystem;

// The file made for a download.
struct Reservation {
  fs::path path;
  FileId id;
};

// Whether the download may be saved, by the scheme of its address. What it may not is handed to
// the browser (http and https) or refused with a line.
bool from_velto(DownloadHandlerState& state, const shell::AppHandle& app, const Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    // A blob's path is the address of the page that made it.
    auto maker = Url::parse(url.pathname());
    if (maker && is_app_page_url(*maker, state.hosts)) return true;
    print_stderr(FOREIGN_DOWNLOAD_LINE);
    return false;
  }
  if (scheme == "https" &&
      (is_app_page_url(url, state.hosts) || is_storage_url(url, app.context().settings))) {
    return true;
  }
  if (scheme == "http" || scheme == "https") {
    hand_to_browser(app, *state.gate, url, DOWNLOAD_HANDOFF_FAILURE);
    return false;
  }
  print_stderr(FOREIGN_DOWNLOAD_LINE);
  return false;
}

Error not_created(const fs::path& path, const NewFileError& error) {
  return Error("could not create download file " + path.string() + ": " + error.text());
}

// Makes the file for the first free name: the name itself, then its numbered names, then the
// last-resort name, which is not tested first. A name is free when nothing is at it and no
// running download claims it; one that turns out to be taken when its file is made (it appeared
// meanwhile, or a link to nothing is there) counts as taken. Without `claims` (the claims could
// not be trusted) only the file system decides, and nothing is claimed.
Result<Reservation> reserve_free_name(const fs::path& folder, const std::string& name,
                                      std::set<fs::path>* claims) {
  const std::set<fs::path> none;
  auto attempt = [&](const fs::path& candidate, bool tested) -> std::optional<Result<Reservation>> {
    if (tested && is_name_taken(claims ? *claims : none, candidate)) return std::nullopt;
    auto made = create_new_file(candidate);
    if (!made) {
      if (tested && made.error().exists) return std::nullopt;
      return Result<Reservation>(not_created(candidate, made.error()));
    }
    if (claims) claim_download_path(*claims, candidate);
    return Result<Reservation>(Reservation{candidate, *made});
  };
  const NameParts parts = split_download_name(name);
  if (auto chosen = attempt(folder / first_name(parts), true)) return std::move(*chosen);
  for (int n = 2; n <= FREE_NAME_LAST_INDEX; ++n) {
    if (auto chosen = attempt(folder / numbered_name(parts, n), true)) return std::move(*chosen);
  }
  return std::move(*attempt(folder / last_resort_name(parts, ::getpid()), false));
}

bool on_requested(DownloadHandlerState& state, const shell::AppHandle& app,
                  shell::DownloadRequested& request) {
  if (!from_velto(state, app, request.url)) return false;
  const std::string name = download_name(request.destination);

  Result<Reservation> chosen = Error();
  auto folder = app.download_dir();
  if (!folder) {
    print_stderr("download dir unavailable (" + folder.error().text() + "); keeping " +
                 request.destination.string());
    // Even there the web view writes only into a file made for this download.
    auto made = create_new_file(request.destination);
    if (made) {
      chosen = Reservation{request.destination, *made};
    } else {
      chosen = not_created(request.destination, made.error());
    }
  } else {
    // A Downloads folder that is missing is made, as the first download would need it.
    std::error_code ignored;
    fs::create_directories(*folder, ignored);
    DownloadClaims& claims = download_claims(app);
    auto held = claims.paths.lock();
    chosen = reserve_free_name(*folder, name, held.poisoned() ? nullptr : &*held);
  }
  if (!chosen) {
    print_stderr(chosen.error().text());
    return false;
  }
  {
    std::lock_guard lock(state.reserved_mutex);
    state.reserved[chosen->path] = chosen->id;
  }
  request.destination = chosen->path;
  request.reserved = true;
  request.reserved_file = chosen->id;
  return true;
}

void on_finished(DownloadHandlerState& state, const shell::AppHandle& app,
                 const shell::DownloadFinished& finished) {
  if (!finished.path) return;
  const fs::path& path = *finished.path;
  {
    auto held = download_claims(app).paths.lock();
    if (!held.poisoned()) held->erase(path);
  }
  std::optional<FileId> made;
  {
    std::lock_guard lock(state.reserved_mutex);
    if (auto it = state.reserved.find(path); it != state.reserved.end()) {
      made = it->second;
      state.reserved.erase(it);
    }
  }
  if (finished.success) {
    if (Status shown = shell::reveal_item_in_dir(app, path); !shown) {
      print_stderr("could not reveal download " + path.string() + ": " + shown.error().text());
    }
    return;
  }
  // What the download made goes with it; anything else at that path stays.
  if (made) remove_if_unchanged(path, *made);
  print_stderr("download failed: " + path.string());
}

}  // namespace

DownloadClaims& download_claims(const shell::AppHandle& app) {
  if (DownloadClaims* claims = app.try_state<DownloadClaims>()) return *claims;
  app.manage(DownloadClaims{});
  return *app.try_state<DownloadClaims>();
}

bool is_name_taken(const std::set<fs::path>& claims, const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || claims.count(path) != 0;
}

void claim_download_path(std::set<fs::path>& claims, const fs::path& path) {
  claims.insert(path);
}

std::string download_name(const fs::path& proposed) {
  const std::string last = proposed.filename().string();
  if (last.empty() || last == "." || last == "..") return std::string(DEFAULT_DOWNLOAD_NAME);
  return unicode::sanitize_utf8(last);
}

NameParts split_download_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

namespace {

// The first `bytes` bytes of valid UTF-8 text, or fewer so that no character is cut.
std::string_view cut_on_character(std::string_view text, size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

std::string fitted_name(const NameParts& parts, std::string_view middle) {
  const std::string_view extension = parts.extension_part;
  if (parts.stem.size() + middle.size() + extension.size() <= NAME_MAX_BYTES) {
    return parts.stem + std::string(middle) + std::string(extension);
  }
  if (middle.size() + extension.size() < NAME_MAX_BYTES) {
    const std::string_view stem =
        cut_on_character(parts.stem, NAME_MAX_BYTES - middle.size() - extension.size());
    if (!stem.empty()) return std::string(stem) + std::string(middle) + std::string(extension);
  }
  const std::string whole = parts.stem + std::string(extension);
  return std::string(cut_on_character(whole, NAME_MAX_BYTES - middle.size())) + std::string(middle);
}

std::string first_name(const NameParts& parts) {
  return fitted_name(parts, "");
}

std::string numbered_name(const NameParts& parts, int n) {
  return fitted_name(parts, " (" + std::to_string(n) + ")");
}

std::string last_resort_name(const NameParts& parts, pid_t pid) {
  return fitted_name(parts, "-" + std::to_string(pid));
}

bool on_download(DownloadHandlerState& state, shell::Window& webview, shell::DownloadEvent& event) {
  const shell::AppHandle app = webview.app();
  if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
    return on_requested(state, app, *requested);
  }
  on_finished(state, app, std::get<shell::DownloadFinished>(event));
  return true;
}

}  // namespace velto::lib
