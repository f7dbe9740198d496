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

/// Peers are counted by `peer_network`. Any thread may use it.
class UnauthorizedConns {
public:
    static constexpr std::size_t MAX_PER_ADDRESS = 16;
    static constexpr std::size_t MAX_TOTAL = 64;

    /// When all places are taken, the oldest connection of the peer that holds the most has to leave for the
    /// newcomer. Whoever fills the places from a few addresses then only ever displaces itself, and an honest peer
    /// gets in.
    Result<UnauthorizedID> admit(const IpAddr& peer);

private:
    struct Entry {
        IpAddr network;
        std::weak_ptr<rt::Latch> evicted;
    };

    static void evict_one(std::vector<Entry>& entries);

    rt::Guarded<std::vector<Entry>> entries_;
};

UnauthorizedConns& unauthorized_conns();

}  // namespace kelvoran::server
