// Writes PNG images.
#pragma once

#include <cstdint>
#include <span>

#include "rt/prelude.h"

namespace prask {

/// `rgba` holds rows of exactly four bytes a pixel, the top one first. Compresses hard, so keep it off busy threads.
Result<Bytes> encode_png(int width, int height, std::span<const std::uint8_t> rgba);

}  // namespace prask
