// Value types shared by the window shell's public API and its backends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/new_file.h"
#include "base/url.h"

namespace velto::shell {

// The name of the shell's local asset scheme; its pages are served at host "localhost".
inline constexpr std::string_view LOCAL_SCHEME = "velto-app";

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

enum class RunEventKind { Ready, Exit, Reopen, ExitRequested, Other };
struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
};

enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Focused,
  Destroyed,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  bool focused = false;       // Focused
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  // CloseRequested: a handler keeps the window open by calling prevent_close().
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

enum class PageLoadEvent { Started, Finished };

// Why the page at the top of a web view went away and left the view empty: its content process
// crashed, was ended for using too much memory or was ended on purpose, or the load of the page
// failed after the page had replaced the previous one.
enum class PageGone { Crashed, OutOfMemory, Terminated, LoadFailed };

enum class MediaKind { Microphone, Camera, Other };
enum class PermissionDecision { Allow, Deny, Default };

// A download as the web view reports it to the application.
struct DownloadRequested {
  Url url;
  std::filesystem::path destination;  // proposed; the handler may replace it
  // Set by a handler that has made the destination itself for this download (an empty file,
  // created exclusively, not through a link): the finished download takes the place of that file
  // and of nothing else. A destination that is not reserved is never handed to the web view,
  // which may otherwise replace or remove a file at that path: the download is cancelled.
  bool reserved = false;
  // The file the handler made at the destination (when `reserved`): the finished download takes
  // its place, and only its place.
  FileId reserved_file{};
};
struct DownloadFinished {
  Url url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};

}  // namespace velto::shell
