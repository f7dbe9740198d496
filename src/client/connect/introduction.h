// The conversation with a rendezvous server that puts the controller in touch with a host.
#pragma once

#include <memory>
#include <string>

#include "client/connect/punch_kit.h"
#include "client/connect/rendezvous_choice.h"

namespace kelvoran::client {

/// What the server has answered, and all that is needed to act on it.
struct Introduction {
    ConnectRequest request;
    std::shared_ptr<Interface> session;
    PunchKit kit;

    std::string rendezvous_server{};
    /// The link to that server, while it is open.
    std::optional<vadro_common::Stream> link{};
    /// The link's own address. The host punches towards its public side, so the TCP dial must come from it too.
    SocketAddr local_addr{};
    vadro::NatType nat_type = vadro::UNKNOWN_NAT;

    /// The ways that were offered, for the log: "UDP+TCP", or "Relay" when there was none.
    std::string punch_label{};
    bool tcp_punch = false;

    /// A `PunchHoleResponse` that names an address, or a `RelayResponse`.
    vadro::RendezvousMessage answer{};
    /// How long that took, which is a measure of the way between the two.
    Duration punch_time{};
};

/// Fails with a text for the user when no server answers, or when the server can't reach the peer.
Task<Result<Introduction>> ask_for_introduction(RendezvousChoice choice, std::shared_ptr<Interface> session,
                                                PunchKit kit);

/// This device's, by the host's word if it runs in another process.
Task<vadro::NatType> own_nat_type();

}  // namespace kelvoran::client
