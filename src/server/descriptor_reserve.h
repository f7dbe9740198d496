// Keeps the host's last descriptors for its own links, so that peers who open ever more can't cut it off from its
// rendezvous server, its local channels or the sessions that it serves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/open_files.h"
#include "rt/prelude.h"

namespace kelvoran::server {

/// What a peer opens, a connection, a terminal or a tunnel, is refused while the lowest free descriptor is among the
/// last `kept` below the limit. Descriptors are handed out lowest first, so what peers hold stays below those, and they
/// are left to the host.
class DescriptorReserve {
public:
    /// Room for the rendezvous links, the local channels, the manager links of the connections that are logging in,
    /// and the punches and relays under way.
    static constexpr std::size_t MOST_KEPT = 256;

    static std::size_t kept(std::size_t limit) { return std::min(MOST_KEPT, limit / 4); }

    static bool has_room(const platform::OpenFiles& files) {
        return files.lowest_free < files.limit - kept(files.limit);
    }
};

/// Fails, with a warning in the log now and then, while peers may open nothing more. `what` is what they would open.
Result<> check_room_for_peer(std::string_view what);

}  // namespace kelvoran::server
