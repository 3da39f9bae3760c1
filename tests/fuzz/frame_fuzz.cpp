// Fuzzes the reader of "window-frame.json". The input is the file's content.
//
// What every accepted frame must satisfy: four finite values inside the coordinate bound, a size
// of at least 1 x 1; the text written for it reads back to the very same values; fitted to the
// monitors it lands on the monitor that holds its centre, at least 900 x 600, and inside that
// monitor wherever the monitor is large enough.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lib/window_frame.h"

namespace {

using velto::fuzz::fail;
using velto::lib::MonitorRect;
using velto::lib::WindowFrame;

std::string describe(const WindowFrame& f) {
  return velto::lib::frame_json(f);
}

bool same_bits(double a, double b) {
  return std::signbit(a) == std::signbit(b) && a == b;
}

void check_fit(const WindowFrame& saved) {
  static const std::vector<MonitorRect> monitors = {
      {0, 0, 1440, 900}, {1440, -100, 1920, 1080}, {-1280, 200, 1280, 800}, {0, 900, 800, 500}};
  auto fitted = velto::lib::fit_to_monitors(saved, monitors);
  if (!fitted) return;
  const double cx = saved.x + saved.width / 2;
  const double cy = saved.y + (saved.height + 28) / 2;
  const MonitorRect* home = nullptr;
  for (const MonitorRect& m : monitors) {
    if (m.x <= cx && cx < m.x + m.width && m.y <= cy && cy < m.y + m.height) {
      home = &m;
      break;
    }
  }
  if (!home) fail("fitted although its centre is on no monitor: " + describe(saved));
  const MonitorRect& m = *home;
  if (fitted->width < 900 || fitted->height < 600) fail("fitted below 900 x 600");
  if (fitted->width > std::max(900.0, saved.width) ||
      fitted->height > std::max(600.0, saved.height)) {
    fail("fitted larger than saved: " + describe(*fitted));
  }
  if (fitted->x < m.x || fitted->y < m.y) fail("fitted left of or above its monitor");
  // Edges are compared with a little room for the rounding of fractional sizes.
  constexpr double SLACK = 1e-6;
  if (fitted->width <= m.width && fitted->x + fitted->width > m.x + m.width + SLACK) {
    fail("fitted past the monitor's right edge: " + describe(*fitted));
  }
  if (fitted->height <= m.height - 28 && fitted->y + fitted->height > m.y + m.height - 28 + SLACK) {
    fail("fitted past the monitor's bottom edge: " + describe(*fitted));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velto::fuzz::start("frame", data, size);
  auto frame = velto::lib::parse_saved_frame(input);
  if (!frame) return 0;
  for (double v : {frame->x, frame->y, frame->width, frame->height}) {
    if (!std::isfinite(v) || std::fabs(v) >= 100000) fail("value out of bounds");
  }
  if (frame->width < 1 || frame->height < 1) fail("size below 1 x 1");

  const std::string written = velto::lib::frame_json(*frame);
  auto back = velto::lib::parse_saved_frame(written);
  if (!back) fail("the written frame is not read back: " + written);
  if (!same_bits(back->x, frame->x) || !same_bits(back->y, frame->y) ||
      !same_bits(back->width, frame->width) || !same_bits(back->height, frame->height)) {
    fail("the written frame reads back to other values: " + written);
  }
  check_fit(*frame);
  return 0;
}
