// Keeps the machine awake.
#pragma once

#include <memory>

#include "rt/prelude.h"

namespace platform {

/// While it lives the machine doesn't go to sleep from idleness, and the display stays on if asked to.
/// Where the system offers no way to do that it holds nothing.
class WakeLock {
public:
    explicit WakeLock(bool keep_display_on);
    WakeLock(WakeLock&&) noexcept;
    WakeLock& operator=(WakeLock&&) noexcept;
    ~WakeLock();

    Result<void> set_display(bool on);

private:
    struct Holds;
    std::unique_ptr<Holds> holds_;
};

}  // namespace platform
