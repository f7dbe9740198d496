// Shuts out the people in front of this machine.
#pragma once

#include <memory>

#include "rt/prelude.h"

namespace platform {

/// While it lives every display shows black, although screen capture sees the desktop as ever, and only synthetic
/// input gets through. Displays and devices plugged in meanwhile are covered too. Everything comes back when it is
/// destroyed or the process ends, however it ends.
class Blackout {
public:
    /// Fails, leaving everything as it was, unless every display and every input device is covered.
    static Result<std::unique_ptr<Blackout>> begin();
    virtual ~Blackout() = default;

    /// False once it has given up and restored everything, because something plugged in could not be covered.
    virtual bool is_active() const = 0;
    /// Restores everything now; false when a display could not be restored.
    virtual bool end() = 0;
};

}  // namespace platform
