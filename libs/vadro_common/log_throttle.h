// Logging a line that would otherwise repeat with every frame or packet.
#pragma once

#include "rt/log_throttle.h"
#include "rt/prelude.h"

namespace vadro_common {

using rt::LogThrottle;

}  // namespace vadro_common

/// Logs at most once per `spacing` from this place: `LOG_THROTTLED(WARN, 60s, "Dropped frame {}", index)`.
#define LOG_THROTTLED(LEVEL, spacing, ...)                                                                      \
    do {                                                                                                        \
        static constinit ::vadro_common::LogThrottle log_throttle{spacing};                                     \
        if (const auto occurrences = log_throttle.due()) {                                                      \
            LOG_##LEVEL("{}{}", ::fmt::format(__VA_ARGS__), ::vadro_common::LogThrottle::suffix(*occurrences)); \
        }                                                                                                       \
    } while (false)
