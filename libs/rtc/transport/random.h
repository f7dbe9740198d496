// Unpredictable values, for credentials and for the starting points of counters.
#pragma once

#include <cstddef>

namespace rtc {

/// Ends the process if the system has no randomness to give.
void fill_random(void* to, size_t size);

template <class T>
T random() {
    T value;
    fill_random(&value, sizeof value);
    return value;
}

}  // namespace rtc
