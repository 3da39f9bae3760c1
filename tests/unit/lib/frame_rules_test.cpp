// The frame file's reading rules, the monitor fitting, the default frame and the exact bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/window_frame.h"

namespace velto::lib {
namespace {

// One reading case: the JSON text and the frame it must give, where std::nullopt means the text is
// rejected as a whole rather than partly read.
struct SavedCase {
  const char* json;
  std::optional<WindowFrame> expected;
};

// Numbers may be written with or without a fraction or exponent, and keys may come in any order,
// with spaces around them and extra keys ignored. x at ±99999.5 is accepted but ±100000 is not,
// and height 100000 is rejected too. Width and height must be at least 1. A string, null, true, a
// missing key, an overflowing 1e400, an array, a bare number, cut-off text or empty text each give
// nullopt.
TEST(FrameFile, ReadingRules) {
  const SavedCase cases[] = {
      {R"({"x":120.0,"y":80.0,"width":1200.0,"height":760.0})", WindowFrame{120, 80, 1200, 760}},
      {R"({"x":120,"y":80,"width":1200,"height":760})", WindowFrame{120, 80, 1200, 760}},
      {R"( {"height":7.6e2,"width":12E2,"y":-80,"x":120,"other":[1,2]} )",
       WindowFrame{120, -80, 1200, 760}},
      {R"({"x":99999.5,"y":0,"width":1000,"height":700})", WindowFrame{99999.5, 0, 1000, 700}},
      {R"({"x":-99999.5,"y":0,"width":1000,"height":700})", WindowFrame{-99999.5, 0, 1000, 700}},
      {R"({"x":100000,"y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"x":-100000,"y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"x":0,"y":0,"width":1000,"height":100000})", std::nullopt},
      {R"({"x":0,"y":0,"width":1,"height":1})", WindowFrame{0, 0, 1, 1}},
      {R"({"x":0,"y":0,"width":0.5,"height":700})", std::nullopt},
      {R"({"x":0,"y":0,"width":700,"height":0.999})", std::nullopt},
      {R"({"x":0,"y":0,"width":-900,"height":700})", std::nullopt},
      {R"({"x":"10","y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"x":null,"y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"x":true,"y":0,"width":1000,"height":700})", std::nullopt},
      {R"({"x":1e400,"y":0,"width":1000,"height":700})", std::nullopt},
      {R"([120,80,1200,760])", std::nullopt},
      {R"(120)", std::nullopt},
      {R"({"x":120,"y":80,"width":1200,"height":760)", std::nullopt},
      {"", std::nullopt},
  };
  // SCOPED_TRACE puts the failing JSON text into the failure report, since every case runs through
  // the same assertion.
  for (const SavedCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_saved_frame(c.json), c.expected);
  }
}

// One fitting case: the saved frame, the monitors in list order, and the fitted frame, or nullopt
// when no monitor holds the frame's centre.
struct FitCase {
  const char* name;
  WindowFrame saved;
  std::vector<MonitorRect> monitors;
  std::optional<WindowFrame> expected;
};

TEST(FrameFile, FittingIntoTheMonitorThatHoldsTheCentre) {
  const MonitorRect single{0, 0, 1440, 900};
  // Worked trace for "moved back inside": the centre (1400, 650) lies on the monitor. x is pulled
  // back so the right edge meets 1440, giving x = 440. y is lowered so the bottom meets 872,
  // giving y = 172. For "too large", the centre is (700, 500); the width is cut to 1440 and the
  // height to 872.
  const FitCase cases[] = {
      {"too large, pulled onto the monitor",
       {-800, -500, 3000, 2000},
       {single},
       WindowFrame{0, 0, 1440, 872}},
      {"centre outside every monitor", {1300, 700, 800, 600}, {single}, std::nullopt},
      {"moved back inside, size kept",
       {900, 300, 1000, 700},
       {single},
       WindowFrame{440, 172, 1000, 700}},
      {"minimum width wins", {1000, 400, 800, 600}, {single}, WindowFrame{540, 272, 900, 600}},
      {"width 1 grown to the minimum", {100, 100, 1, 1}, {single}, WindowFrame{100, 100, 900, 600}},
      // Centre x = 1440 exactly: the right edge belongs to the next monitor.
      {"right edge is exclusive", {1340, 100, 200, 600}, {single}, std::nullopt},
      {"right edge belongs to the second monitor",
       {1340, 100, 200, 600},
       {single, MonitorRect{1440, 0, 1920, 1080}},
       WindowFrame{1440, 100, 900, 600}},
      {"left and top edges are inclusive",
       {-450, -314, 900, 600},
       {single},
       WindowFrame{0, 0, 900, 600}},
      {"first monitor in list order wins",
       {100, 100, 1000, 700},
       {MonitorRect{0, 0, 2000, 2000}, single},
       WindowFrame{100, 100, 1000, 700}},
      {"monitor smaller than the minimum",
       {0, 0, 1000, 700},
       {MonitorRect{0, 0, 800, 500}},
       WindowFrame{0, 0, 900, 600}},
      {"no monitors", {100, 100, 1000, 700}, {}, std::nullopt},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_to_monitors(c.saved, c.monitors), c.expected);
  }
}

// Worked example: 1440 x 900 centred across 1920 gives x = 240. The fourth case adds the monitor's
// origin, giving 1920 + 240 = 2160 and -200 + 76 = -124.
TEST(FrameFile, DefaultFrameIsCentredOnThePrimaryMonitor) {
  EXPECT_EQ(default_frame({0, 0, 1920, 1080}), (WindowFrame{240, 76, 1440, 900}));
  EXPECT_EQ(default_frame({0, 0, 1280, 800}), (WindowFrame{16, 16, 1248, 740}));
  EXPECT_EQ(default_frame({0, 0, 1024, 640}), (WindowFrame{16, 6, 992, 600}));
  EXPECT_EQ(default_frame({1920, -200, 1920, 1080}), (WindowFrame{2160, -124, 1440, 900}));
  // Smaller than the minimum: the window keeps 900 x 600 at the monitor's corner.
  EXPECT_EQ(default_frame({0, 0, 800, 500}), (WindowFrame{0, 0, 900, 600}));
}

// The physical origin and size are divided by the scale factor 2.0, so 2880 becomes 1440 and -400
// becomes -200.
TEST(FrameFile, MonitorRectsAreLogical) {
  shell::Monitor retina{"built-in", {2880, -400}, {2880, 1800}, 2.0};
  const MonitorRect r = monitor_rect(retina);
  EXPECT_EQ(r.x, 1440);
  EXPECT_EQ(r.y, -200);
  EXPECT_EQ(r.width, 1440);
  EXPECT_EQ(r.height, 900);
}

// Keys are written in alphabetical order and whole numbers keep a ".0". Negative zero keeps its
// sign, and 1e-7 is written as "1e-07".
TEST(FrameFile, ExactBytes) {
  EXPECT_EQ(frame_json({120, 80, 1200, 760}),
            R"({"height":760.0,"width":1200.0,"x":120.0,"y":80.0})");
  EXPECT_EQ(frame_json({-0.0, 65.5, 1440, 899.25}),
            R"({"height":899.25,"width":1440.0,"x":-0.0,"y":65.5})");
  EXPECT_EQ(frame_json({0, -120, 0.1, 1e-7}), R"({"height":1e-07,"width":0.1,"x":0.0,"y":-120.0})");
}

// Each written number must contain "." or "e" and must read back through strtod to the very same
// double. The list includes subnormal 5e-324 and the largest double.
TEST(FrameFile, NumbersReadBackExactly) {
  const double values[] = {
      0.0,       760.0,         65.5,   -3.75,  1.0 / 3,
      0.1 + 0.2, 99999.5,       1e-5,   1e-300, 1e300,
      1e16,      123456789.125, 5e-324, -1e22,  std::numeric_limits<double>::max()};
  for (double v : values) {
    const std::string text = json_number(v);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
  }
  // NaN and either infinity have no JSON number form, so they are written as null.
  EXPECT_EQ(json_number(std::nan("")), "null");
  EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
  // A frame written by the writer is read back as the same frame.
  const WindowFrame frame{-1234.5, 0.1, 1200.75, 760.0 / 3};
  // 760.0 / 3 and 0.1 have no short exact decimal form, so this round trip holds only if the
  // writer emits enough digits to read back exactly.
  EXPECT_EQ(parse_saved_frame(frame_json(frame)), frame);
}

}  // namespace
}  // namespace velto::lib
