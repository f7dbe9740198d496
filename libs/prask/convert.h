// Turns captured pixels into an encoder's planes, or into RGBA.
#pragma once

#include <cstdint>
#include <vector>

#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

/// Fills the top left of `planes`, which is sized to `layout` and meant to be reused from frame to frame.
Result<> convert_to_yuv(const RawImage& source, const EncodeYuvFormat& layout, std::vector<std::uint8_t>& planes);

/// RGBA in rows of exactly four bytes a pixel.
Result<> convert(const RawImage& source, std::vector<std::uint8_t>& rgba);
Result<> convert(const PixelBuffer& source, std::vector<std::uint8_t>& rgba);

}  // namespace prask
