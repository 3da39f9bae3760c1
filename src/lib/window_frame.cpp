/*
 * Restores, tracks and stores the main window's frame in logical points, meaning physical values
 * divided by the scale factor. At setup, restore_window_frame reads and parses the saved file and
 * fits the frame to the monitor holding its centre. Otherwise it uses a default frame on the
 * primary monitor, and it registers WindowFrameState with the file path and that frame.
 * remember_window_frame then updates the in-memory frame on moves and resizes of the main window,
 * and writes it through save_window_frame at close requests and focus loss. The file is written
 * through a ".json.part" sibling handed to replace_file.
 */
#include "lib/window_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/log.h"
#include "lib/main_window.h"

namespace velto::lib {
namespace {

// One of the four saved values: present, a number, finite and inside the bound.
std::optional<double> saved_coordinate(const nlohmann::json& object, const char* key) {
  // A missing key or a value of any non-number type gives none, and parse_saved_frame then rejects
  // the whole frame.
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // The bound is exclusive: 99999.5 is kept, while 100000, NaN and infinities are rejected.
  if (!std::isfinite(value) || std::fabs(value) >= FRAME_COORDINATE_BOUND) return std::nullopt;
  return value;
}

Status write_frame_file(const std::filesystem::path& frame_file, const WindowFrame& frame) {
  std::filesystem::path temp = frame_file;
  // "window-frame.json" becomes "window-frame.json.part" beside the target.
  temp.replace_extension("json.part");
  std::error_code ec;
  // Creating the folder is harmless when it exists; only a real failure sets ec.
  std::filesystem::create_directories(frame_file.parent_path(), ec);
  if (ec) return err(ec.message());
  return replace_file(frame_file, temp, frame_json(frame));
}

// The saved frame file's text. Missing, unreadable: none, silently. Something other than a
// regular file, or larger than any frame: none, with one line, so that a FIFO, a device or a
// huge file in its place never holds up or swamps the start.
std::optional<std::string> read_frame_file(const std::filesystem::path& frame_file) {
  auto text = read_regular_file(frame_file, FRAME_FILE_MAX_BYTES);
  if (text) return std::move(*text);
  if (text.error().refused()) {
    print_stderr("saved window frame ignored: " + frame_file.string() + " is " +
                 text.error().text());
  }
  return std::nullopt;
}

// Stores the frame of a normal "main" window after a move or a resize.
void remember_frame(const shell::Window& window) {
  // No state means restore found no data folder, so nothing is remembered this session.
  auto* state = window.app().try_state<WindowFrameState>();
  if (!state) return;
  // A failed query counts as false, and fullscreen, minimised or maximised frames are never
  // stored, so the stored frame stays the last normal one.
  if (window.is_fullscreen().value_or(false)) return;
  if (window.is_minimized().value_or(false)) return;
  if (window.is_maximized().value_or(false)) return;
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!scale || !position || !size) return;
  // Outer position and inner size, as WindowFrame defines them; at scale 2, position (200,100) and
  // size 2400x1600 become (100,50) and 1200x800.
  const WindowFrame frame{position->x / *scale, position->y / *scale, size->width / *scale,
                          size->height / *scale};
  auto guard = state->frame.lock();
  // A poisoned lock leaves the previous frame in place.
  if (guard.poisoned()) return;
  *guard = frame;
}

}  // namespace

MonitorRect monitor_rect(const shell::Monitor& monitor) {
  // Each monitor is divided by its own scale factor, so the rectangles share the logical space of
  // the saved frames.
  const double scale = monitor.scale_factor;
  return {monitor.position.x / scale, monitor.position.y / scale, monitor.size.width / scale,
          monitor.size.height / scale};
}

std::optional<WindowFrame> parse_saved_frame(std::string_view json_text) {
  // Non-throwing parse; a syntax error yields a discarded value.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto x = saved_coordinate(parsed, "x");
  if (!x) return std::nullopt;
  const auto y = saved_coordinate(parsed, "y");
  if (!y) return std::nullopt;
  const auto width = saved_coordinate(parsed, "width");
  if (!width) return std::nullopt;
  const auto height = saved_coordinate(parsed, "height");
  if (!height) return std::nullopt;
  // Sizes below 1, including negatives, are rejected; coordinates may be negative for monitors
  // left of or above the primary one.
  if (*width < MIN_SAVED_SIZE || *height < MIN_SAVED_SIZE) return std::nullopt;
  return WindowFrame{*x, *y, *width, *height};
}

std::optional<WindowFrame> fit_to_monitors(const WindowFrame& saved,
                                           const std::vector<MonitorRect>& monitors) {
  // The outer frame's centre: the content height plus the title bar.
  const double cx = saved.x + saved.width / 2;
  // With y=100 and height=800, cy = 100 + (800+28)/2 = 514.
  const double cy = saved.y + (saved.height + TITLE_BAR_ALLOWANCE) / 2;
  for (const MonitorRect& m : monitors) {
    // Half-open test, so a centre exactly on a shared edge belongs to the right or lower monitor;
    // the first monitor that matches wins.
    if (!(m.x <= cx && cx < m.x + m.width && m.y <= cy && cy < m.y + m.height)) continue;
    const double usable_height = m.height - TITLE_BAR_ALLOWANCE;
    WindowFrame fitted;
    // The minimum wins over the monitor size, so on a monitor narrower than 900 the frame is wider
    // than the monitor.
    fitted.width = std::max(MIN_FRAME_WIDTH, std::min(saved.width, m.width));
    fitted.height = std::max(MIN_FRAME_HEIGHT, std::min(saved.height, usable_height));
    // Clamps x into [m.x, m.x+m.width-width]; the inner max pins x to m.x when the frame is wider
    // than the monitor. For example, with a monitor 0..1920, width 1000 and x 1500, x becomes 920.
    fitted.x = std::min(std::max(saved.x, m.x), std::max(m.x + m.width - fitted.width, m.x));
    fitted.y = std::min(std::max(saved.y, m.y), std::max(m.y + usable_height - fitted.height, m.y));
    return fitted;
  }
  // No monitor holds the centre, so the caller falls back to the default frame.
  return std::nullopt;
}

WindowFrame default_frame(const MonitorRect& primary) {
  const double usable_height = primary.height - TITLE_BAR_ALLOWANCE;
  WindowFrame frame;
  // For a 2560x1440 primary: width min(2528,1440)=1440, usable height 1412, height
  // min(1380,900)=900, x=560, y=256.
  frame.width =
      std::max(MIN_FRAME_WIDTH, std::min(primary.width - DEFAULT_FRAME_MARGIN, MAX_DEFAULT_WIDTH));
  frame.height = std::max(MIN_FRAME_HEIGHT,
                          std::min(usable_height - DEFAULT_FRAME_MARGIN, MAX_DEFAULT_HEIGHT));
  // The max with 0 pins the frame to the left or top edge when the minimum size exceeds the
  // monitor.
  frame.x = primary.x + std::max((primary.width - frame.width) / 2, 0.0);
  frame.y = primary.y + std::max((usable_height - frame.height) / 2, 0.0);
  return frame;
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // Fixed notation for the ordinary range, the shortest general form outside it; both are the
  // shortest text that reads back to the same value.
  const double magnitude = std::fabs(value);
  // Zero takes the fixed path and ends as "0.0".
  const bool fixed = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto [end, ec] = fixed
                             ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                             : std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  // Whole numbers get a fraction, so 1200 becomes "1200.0"; general output such as "1e+20" already
  // has an exponent and is kept.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string frame_json(const WindowFrame& frame) {
  // Keys are in a fixed alphabetical order, for example
  // {"height":800.0,"width":1200.0,"x":100.0,"y":50.0}.
  return "{\"height\":" + json_number(frame.height) + ",\"width\":" + json_number(frame.width) +
         ",\"x\":" + json_number(frame.x) + ",\"y\":" + json_number(frame.y) + "}";
}

std::optional<WindowFrame> restore_window_frame(const shell::AppHandle& app) {
  std::optional<std::filesystem::path> frame_file;
  // Without a data folder nothing is read and no state is registered, so saving stays off.
  if (auto dir = app.app_data_dir()) frame_file = *dir / FRAME_FILE_NAME;

  std::vector<MonitorRect> monitors;
  // A failed monitor query leaves the list empty and fitting is skipped.
  if (auto listed = app.available_monitors()) {
    for (const shell::Monitor& m : *listed) monitors.push_back(monitor_rect(m));
  }

  std::optional<WindowFrame> saved;
  if (frame_file) {
    if (auto text = read_frame_file(*frame_file)) saved = parse_saved_frame(*text);
  }

  std::optional<WindowFrame> frame;
  if (saved && !monitors.empty()) frame = fit_to_monitors(*saved, monitors);
  if (!frame) {
    auto primary = app.primary_monitor();
    // Both the query and the optional must hold; otherwise the frame stays none and the window
    // uses its own size.
    if (primary && primary->has_value()) frame = default_frame(monitor_rect(**primary));
  }

  if (frame_file) {
    // Registered even when the frame is none; saving then does nothing until a move or resize
    // stores one.
    WindowFrameState state;
    state.frame_file = *frame_file;
    *state.frame.lock() = frame;
    app.manage(std::move(state));
  }
  return frame;
}

void save_window_frame(const shell::AppHandle& app) {
  auto* state = app.try_state<WindowFrameState>();
  if (!state) return;
  std::optional<WindowFrame> frame;
  {
    auto guard = state->frame.lock();
    if (guard.poisoned()) return;
    frame = *guard;
  }
  if (!frame) return;
  if (!state->frame_file.has_parent_path()) return;
  if (Status saved = write_frame_file(state->frame_file, *frame); !saved) {
    print_stderr("could not remember the window's size: " + saved.error().text());
  }
}

void remember_window_frame(const shell::Window& window, const shell::WindowEvent& event) {
  // Moves and resizes count only for the main window, but close requests and focus loss from any
  // window save the app-wide state.
  switch (event.kind) {
    case shell::WindowEventKind::Resized:
    case shell::WindowEventKind::Moved:
      if (window.label() == MAIN_WINDOW_LABEL) remember_frame(window);
      break;
    case shell::WindowEventKind::CloseRequested:
      save_window_frame(window.app());
      break;
    case shell::WindowEventKind::Focused:
      if (!event.focused) save_window_frame(window.app());
      break;
    case shell::WindowEventKind::Destroyed:
    case shell::WindowEventKind::ScaleFactorChanged:
    case shell::WindowEventKind::DragDrop:
    case shell::WindowEventKind::ThemeChanged:
      break;
  }
}

}  // namespace velto::lib
