#include "platform/boot_clock.h"

#include <time.h>

namespace platform {

BootClock::time_point BootClock::now() noexcept {
    // Unlike the monotonic clock, the boot clock keeps counting through a suspend.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace platform
