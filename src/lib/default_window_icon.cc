#include "lib/default_window_icon.h"

#include <array>

namespace keyloft {

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kTile{15, 23, 42, 255};
constexpr Rgba kFolder{226, 232, 240, 255};
constexpr Rgba kFolderTab{148, 163, 184, 255};
constexpr Rgba kKey{245, 158, 11, 255};

// Coordinates are pixel centres in units of half a pixel, so every test is
// on integers and the picture is the same on every compiler.
constexpr bool inside_rounded_tile(int x2, int y2) {
  constexpr int kSize2 = kDefaultWindowIconSize * 2;
  constexpr int kRadius2 = 14;
  const int cx = x2 < kRadius2 ? kRadius2 : (x2 > kSize2 - kRadius2 ? kSize2 - kRadius2 : x2);
  const int cy = y2 < kRadius2 ? kRadius2 : (y2 > kSize2 - kRadius2 ? kSize2 - kRadius2 : y2);
  const int dx = x2 - cx;
  const int dy = y2 - cy;
  return dx * dx + dy * dy <= kRadius2 * kRadius2;
}

constexpr bool in_box(int x, int y, int left, int top, int right, int bottom) {
  return x >= left && x <= right && y >= top && y <= bottom;
}

constexpr Rgba pixel(int x, int y) {
  const int x2 = 2 * x + 1;
  const int y2 = 2 * y + 1;
  if (!inside_rounded_tile(x2, y2)) return kClear;

  // The key: a ring (its bow) with a shaft and two teeth, over the folder.
  const int dx = x2 - 25;  // bow centre at (12.5, 17) in pixels
  const int dy = y2 - 34;
  const int d2 = dx * dx + dy * dy;
  if (d2 <= 8 * 8 && d2 > 4 * 4) return kKey;
  if (in_box(x, y, 16, 16, 24, 17) || in_box(x, y, 20, 18, 21, 19) || in_box(x, y, 23, 18, 24, 20))
    return kKey;

  if (in_box(x, y, 6, 8, 13, 9)) return kFolderTab;
  if (in_box(x, y, 6, 10, 25, 24)) return kFolder;
  return kTile;
}

constexpr std::array<std::uint8_t, kDefaultWindowIconBytes> draw_icon() {
  std::array<std::uint8_t, kDefaultWindowIconBytes> bytes{};
  for (int y = 0; y < kDefaultWindowIconSize; ++y) {
    for (int x = 0; x < kDefaultWindowIconSize; ++x) {
      const Rgba p = pixel(x, y);
      const std::size_t at = (static_cast<std::size_t>(y) * kDefaultWindowIconSize + x) * 4;
      bytes[at] = p.r;
      bytes[at + 1] = p.g;
      bytes[at + 2] = p.b;
      bytes[at + 3] = p.a;
    }
  }
  return bytes;
}

constexpr std::array<std::uint8_t, kDefaultWindowIconBytes> kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba() {
  return kIcon;
}

}  // namespace keyloft
