/*
 * Draws the "v" letter mark by supersampling. render_icon tests an 8 x 8 grid of points in each
 * pixel against two thick strokes laid out on a 32-unit square, then blends the ground and ink
 * colours by the fraction of points inside. render_window_icon renders at 32 pixels and copies the
 * result into the fixed-size array.
 */
#include "context_gen/window_icon.h"

#include <algorithm>
#include <cmath>

namespace velto::gen {
namespace {

struct Point {
  double x;
  double y;
};

// Distance from p to the segment a-b.
double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  // t projects p onto the line through a and b; a and b must differ, or this divides by zero.
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  double ex = p.x - (a.x + t * dx);
  double ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

std::vector<uint8_t> render_icon(int size) {
  // The offline page's colours: near-black ground, near-white letter.
  constexpr double GROUND[3] = {0x1a, 0x1a, 0x1a};
  constexpr double INK[3] = {0xfa, 0xfa, 0xfa};
  // The two strokes of the "v" on a 32-unit square, meeting at the baseline; stroke half-width.
  constexpr Point LEFT_TOP{8.5, 9.0};
  constexpr Point RIGHT_TOP{23.5, 9.0};
  constexpr Point BOTTOM{16.0, 24.0};
  constexpr double HALF_WIDTH = 2.0;
  constexpr int SAMPLES = 8;  // per axis, for smooth edges
  // Design units per pixel; size 64 gives 0.5, so the mark scales to fill any size.
  const double unit = ICON_SIZE / static_cast<double>(size);

  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          Point p{(x + (sx + 0.5) / SAMPLES) * unit, (y + (sy + 0.5) / SAMPLES) * unit};
          double d = std::min(distance_to_segment(p, LEFT_TOP, BOTTOM),
                              distance_to_segment(p, RIGHT_TOP, BOTTOM));
          if (d <= HALF_WIDTH) ++inside;
        }
      }
      // For example, 32 of 64 samples inside gives 0.5, so each channel becomes 26 + 224 * 0.5 =
      // 138.
      double coverage = static_cast<double>(inside) / (SAMPLES * SAMPLES);
      size_t at = (static_cast<size_t>(y) * size + x) * 4;
      for (int c = 0; c < 3; ++c) {
        double v = GROUND[c] + (INK[c] - GROUND[c]) * coverage;
        pixels[at + c] = static_cast<uint8_t>(std::lround(v));
      }
      pixels[at + 3] = 0xff;
    }
  }
  return pixels;
}

IconPixels render_window_icon() {
  std::vector<uint8_t> drawn = render_icon(ICON_SIZE);
  IconPixels pixels{};
  // render_icon(ICON_SIZE) returns exactly ICON_SIZE * ICON_SIZE * 4 bytes, filling the array.
  std::copy(drawn.begin(), drawn.end(), pixels.begin());
  return pixels;
}

}  // namespace velto::gen
