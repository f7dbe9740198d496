// Limits how many connections may be waiting to log in, so that strangers can't use up the host's memory.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "rt/guarded.h"
#include "rt/notifier.h"
#include "rt/prelude.h"

namespace kelvoran::server {

/// A connection's place among those not yet authorized, which it gives up by letting go of it. The latch is set when
/// the connection has to leave to make room.
using UnauthorizedID = std::shared_ptr<rt::Latch>;

/// Any thread may use it.
class UnauthorizedConns {
public:
    static constexpr std::size_t MAX_PER_ADDRESS = 16;
    static constexpr std::size_t MAX_TOTAL = 64;

    /// When all places are taken the newcomer is refused and the oldest is evicted, so that a retry finds room.
    Result<UnauthorizedID> admit(const IpAddr& peer);

private:
    struct Entry {
        IpAddr peer;
        std::weak_ptr<rt::Latch> evicted;
    };

    rt::Guarded<std::vector<Entry>> entries_;
};

UnauthorizedConns& unauthorized_conns();

}  // namespace kelvoran::server
