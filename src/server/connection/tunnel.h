// The host's end of a tunnel. Whichever kind it is, it leads only to the target that the login named and the local user
// was shown.
#pragma once

#include "management/sync.h"
#include "server/connection/context.h"
#include "transport/tunnel/mux.h"

namespace kelvoran::server {

/// The error is fit for the peer.
Task<Result<vadro_common::Stream>> connect_port_forward_target(vadro::PortForward target);

/// Gives the peer's stream over to the target's bytes, until the connection ends. Nothing framed may be on its way.
Task<> forward_plainly(ConnectionContext& context, rt::Receiver<management::ConnIds>& disconnect_orders);

class MuxTunnel {
public:
    explicit MuxTunnel(ConnectionContext& context);

    void handle_port_forward_channel(tunnel::Frame& frame);

    rt::Receiver<tunnel::Frame>& outgoing() { return mux_.outgoing(); }

private:
    std::optional<tunnel::Frame> on_open(const vadro::PortForwardOpen& request);

    ConnectionContext& context_;
    tunnel::PortForwardMux mux_;
};

}  // namespace kelvoran::server
