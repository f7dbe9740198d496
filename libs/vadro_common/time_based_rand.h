// A cheap source of jitter.
#pragma once

#include <cstdint>

namespace vadro_common {

/// A number from 0 to 32767, scrambled from the wall clock. Good for varying a pause, never for a secret.
std::uint32_t time_based_rand();

}  // namespace vadro_common
