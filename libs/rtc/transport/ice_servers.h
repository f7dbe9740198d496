// From the URLs of STUN and TURN servers to their addresses, which is all that libnice takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rtc/config.h"

namespace rtc {

struct ResolvedServers {
    struct Turn {
        SocketAddr address;
        std::string username;
        std::string credential;
    };

    std::optional<SocketAddr> stun;
    std::vector<Turn> turns;
};

/// Resolves all names side by side, and leaves out those that fail or take longer than the configured limit.
Task<ResolvedServers> resolve_servers(IceConfig config);

}  // namespace rtc
