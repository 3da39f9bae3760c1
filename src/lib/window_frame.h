// The main window's remembered frame: restored before the window is built, remembered on every
// move and resize of a normal "main" window, written to "window-frame.json" in the application
// data folder at close requests, focus loss and exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/poisonable_mutex.h"
#include "shell/app.h"
#include "shell/types.h"

namespace velto::lib {

inline constexpr const char* FRAME_FILE_NAME = "window-frame.json";
// A frame file is a few dozen bytes; anything past this is not one and is not read.
inline constexpr size_t FRAME_FILE_MAX_BYTES = 4096;

inline constexpr double TITLE_BAR_ALLOWANCE = 28;
inline constexpr double DEFAULT_FRAME_MARGIN = 32;  // 16 to each side
inline constexpr double MAX_DEFAULT_WIDTH = 1440;
inline constexpr double MAX_DEFAULT_HEIGHT = 900;
inline constexpr double MIN_FRAME_WIDTH = 900;
inline constexpr double MIN_FRAME_HEIGHT = 600;
inline constexpr double FALLBACK_WIDTH = 1200;
inline constexpr double FALLBACK_HEIGHT = 760;
inline constexpr double FRAME_COORDINATE_BOUND = 100000;  // exclusive
inline constexpr double MIN_SAVED_SIZE = 1;

// The main window's frame in logical points: the outer frame's top-left corner and the content
// area's size.
struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// A monitor's rectangle in logical points.
struct MonitorRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct WindowFrameState {
  std::filesystem::path frame_file;
  PoisonableMutex<std::optional<WindowFrame>> frame;
};

MonitorRect monitor_rect(const shell::Monitor& monitor);

// The saved frame read from the frame file's text, when it is a valid frame.
std::optional<WindowFrame> parse_saved_frame(std::string_view json_text);
// A saved frame pulled into the monitor that holds its centre; none when no monitor does.
std::optional<WindowFrame> fit_to_monitors(const WindowFrame& saved,
                                           const std::vector<MonitorRect>& monitors);
// The default frame centred on a monitor.
WindowFrame default_frame(const MonitorRect& primary);
// The frame file's exact content.
std::string frame_json(const WindowFrame& frame);
// A JSON number in its shortest round-trip form, always with a fraction or an exponent; null
// when the value is not finite.
std::string json_number(double value);

// Chooses the initial frame and registers WindowFrameState when the data folder is known.
std::optional<WindowFrame> restore_window_frame(const shell::AppHandle& app);
// Writes the remembered frame through the temporary file and a rename.
void save_window_frame(const shell::AppHandle& app);
// The frame's part of every window's events: remembers the moves and resizes of "main", saves at
// a close request and at focus loss.
void remember_window_frame(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace velto::lib
