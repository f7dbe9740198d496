// The keyboards and pointing devices that drive the desktop.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/x11/connection.h"

namespace platform::x11 {

struct InputDevice {
    std::uint16_t id = 0;
    std::string name{};
    bool is_keyboard = false;
    /// One of the two through which XTest's events enter.
    bool is_synthetic = false;
};

Result<> require_xinput(const Connection& x);

/// Those that are enabled and attached. A device that somebody has grabbed is not attached.
Result<std::vector<InputDevice>> list_input_devices(const Connection& x);

}  // namespace platform::x11
