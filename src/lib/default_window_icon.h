// The application's default window icon: a 32 x 32 picture (a folder with a
// key on a dark rounded tile) held as raw RGBA bytes computed when the
// program is compiled, so showing it reads no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keyloft {

inline constexpr int kDefaultWindowIconSize = 32;
inline constexpr std::size_t kDefaultWindowIconBytes =
    static_cast<std::size_t>(kDefaultWindowIconSize) * kDefaultWindowIconSize * 4;

// Row by row from the top, four bytes a pixel (red, green, blue, alpha,
// not premultiplied); 4,096 bytes.
std::span<const std::uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba();

}  // namespace keyloft
