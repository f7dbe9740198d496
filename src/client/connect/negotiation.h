// From a peer id to a link on which the host has proved who it is: directly where that can be done, else by a relay.
#pragma once

#include <memory>

#include "client/connect/rendezvous_choice.h"

namespace kelvoran::client {

Task<Result<ConnectOutcome>> reach_peer(RendezvousChoice choice, std::shared_ptr<Interface> session);

/// What is known about the chances of a direct connection.
struct DirectOdds {
    bool is_local = false;
    vadro::NatType own_nat = vadro::UNKNOWN_NAT;
    vadro::NatType peer_nat = vadro::UNKNOWN_NAT;
    bool has_relay = true;
    /// The last connection to this peer ended up on a relay.
    bool failed_before = false;
    Duration punch_time{};

    /// How long the direct ways may take. The user waits this long for nothing whenever they fail.
    Duration connect_timeout() const;
};

}  // namespace kelvoran::client
