// The buffer that decoded pictures are converted into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prask {

enum class ImageFormat : std::uint8_t {
    Rgb,   ///< The bytes red, green, blue.
    ABGR,  ///< The bytes red, green, blue, alpha.
    ARGB,  ///< The bytes blue, green, red, alpha.
    Yuv,   ///< The decoded planes, packed one after another.
};

/// Its owner chooses `fmt` and `align` and reuses it from frame to frame; the decoder sets the rest.
struct ImageRgb {
    std::vector<std::uint8_t> raw;
    int w = 0;
    int h = 0;
    ImageFormat fmt = ImageFormat::ARGB;
    std::size_t align = 1;  ///< Of a row, in bytes.
};

}  // namespace prask
