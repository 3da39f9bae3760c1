// The application's 32 x 32 window icon: a lower-case "v" letter mark on an opaque square.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velto::gen {

inline constexpr int ICON_SIZE = 32;
using IconPixels = std::array<uint8_t, ICON_SIZE * ICON_SIZE * 4>;

// RGBA, 8 bits per channel, row by row from the top; every pixel fully opaque.
IconPixels render_window_icon();
// The same mark drawn at `size` x `size` pixels (size > 0), for the icon files.
std::vector<uint8_t> render_icon(int size);

}  // namespace velto::gen
