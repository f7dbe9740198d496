// The heartbeat: it tells the management server which connections are alive, and brings back its orders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rt/channel.h"
#include "rt/prelude.h"

namespace kelvoran::management {

using ConnIds = std::vector<std::int32_t>;

/// Starts the heartbeat for the life of the process. Nothing is sent while there is no private management server.
void start_vadros_sync(std::function<ConnIds()> alive_conns);

/// From now on gives each list of connections that the server orders closed. It never finishes.
rt::Receiver<ConnIds> signal_receiver();

/// Whether the management server has said that it is a full one.
bool is_pro();

/// When a heartbeat is due: often while there is somebody to disconnect, and ever more rarely while none gets through.
class HeartbeatSchedule {
public:
    bool is_due(const ConnIds& alive, Instant now) const;
    void on_outcome(ConnIds reported, bool answered, Instant now);

private:
    std::optional<Instant> last_;
    ConnIds reported_;
    int failures_ = 0;
};

}  // namespace kelvoran::management
