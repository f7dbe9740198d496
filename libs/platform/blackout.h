// Shuts out the people in front of this machine.
#pragma once

#include <functional>
#include <memory>

#include "rt/prelude.h"

namespace platform {

/// While it lives every display shows black, although screen capture sees the desktop as ever, and only synthetic
/// input gets through. Displays and devices plugged in meanwhile are covered too. Everything comes back when it is
/// destroyed or the process ends, however it ends.
class Blackout {
public:
    /// Fails, leaving everything as it was, unless every display and every input device is covered.
    /// Should something plugged in later not be coverable, it restores everything and calls `on_given_up` on a thread
    /// of its own, which `end` waits for.
    static Result<std::unique_ptr<Blackout>> begin(std::function<void()> on_given_up);
    virtual ~Blackout() = default;

    /// Restores everything now; false when a display could not be restored.
    virtual bool end() = 0;
};

}  // namespace platform
