// Connecting and logging in for a tunnel.
#pragma once

#include "client/io_loop/host_link.h"

namespace kelvoran::client::port_forward {

struct Tunnel {
    HostLink host;
    /// Otherwise the host has connected to the target already, and the link's next bytes are the target's.
    bool multiplexed = false;
};

/// Nothing if it fails, which the user has then been told.
Task<std::optional<Tunnel>> open_tunnel(std::shared_ptr<Session> session, vadro::PortForward target,
                                        rt::Receiver<Data>& commands);

}  // namespace kelvoran::client::port_forward
