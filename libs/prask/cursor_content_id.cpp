#include "prask/cursor_content_id.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>
#include <bit>

namespace prask {

std::uint64_t cursor_content_id(std::int32_t width, std::int32_t height, std::int32_t hotx, std::int32_t hoty,
                                ByteView colors) {
    constexpr std::uint64_t LOW_53_BITS = (std::uint64_t{1} << 53) - 1;

    std::array header{width, height, hotx, hoty};
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& field : header) field = std::byteswap(field);
    }

    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, header.data(), sizeof header);
    XXH3_64bits_update(&state, colors.data(), colors.size());
    return XXH3_64bits_digest(&state) & LOW_53_BITS;
}

}  // namespace prask
