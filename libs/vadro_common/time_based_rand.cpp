#include "vadro_common/time_based_rand.h"

#include <chrono>

namespace vadro_common {

std::uint32_t time_based_rand() {
    const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
    auto bits = static_cast<std::uint32_t>(now.count());
    bits ^= bits << 13;
    bits ^= bits >> 7;
    return bits & 0x7FFF;
}

}  // namespace vadro_common
