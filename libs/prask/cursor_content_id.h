// Names a cursor shape by its content, alike on host and controller.
#pragma once

#include <cstdint>

#include "rt/prelude.h"

namespace prask {

/// The widest and the tallest shape that a controller shows, and so that a host sends.
inline constexpr std::int32_t MAX_CURSOR_SIDE = 512;

/// Always below 2^53, so that the id survives a trip through a JSON number.
std::uint64_t cursor_content_id(std::int32_t width, std::int32_t height, std::int32_t hotx, std::int32_t hoty,
                                ByteView colors);

}  // namespace prask
