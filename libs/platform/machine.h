// What identifies this machine and its user, and its network interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace platform {

/// The installation's unique id. It is confidential: only values derived from it may leave the machine.
Result<std::string> machine_id();

/// The host name as the system reports it.
Result<std::string> hostname();
/// The host name in lower case; "localhost" when it cannot be read.
std::string whoami_hostname();
/// The login name of the process's user; "unknown" when it cannot be read.
std::string username();

using MacAddress = std::array<std::uint8_t, 6>;

struct NetworkInterface {
    std::string name{};
    std::optional<MacAddress> mac{};       ///< Never all zeros.
    bool is_physical = false;              ///< Not a bridge, tunnel or container link, whose addresses come and go.
    std::vector<std::string> addresses{};  ///< IPv4 and IPv6, as text without a scope.
};

/// In the system's order; empty when they cannot be listed.
std::vector<NetworkInterface> network_interfaces();

}  // namespace platform
