// A controller that a rendezvous server has introduced, as every way of answering it needs to know it.
#pragma once

#include <atomic>
#include <memory>

#include "rendezvous/mediator.h"
#include "server/handshake.h"
#include "vadro_common/addr_mangle.h"

namespace kelvoran::rendezvous {

struct Caller {
    RendezvousMediator mediator{};
    /// The controller's address as the server wrote it. A reply repeats it, which tells the server whom it is for.
    Bytes socket_addr{};
    /// That address, and the terms that the server sets for the connection.
    server::Arrival arrival{};
    /// Shared by the copies that each way of answering keeps, and set once one of them has brought the controller to
    /// the host. A way that fails after that has merely lost the race.
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);

    /// From a `PunchHole`, a `FetchLocalAddr` or a `RequestRelay`.
    static Caller of(RendezvousMediator mediator, const auto& request) {
        server::Arrival arrival{
            .peer = vadro_common::AddrMangle::decode(request.socket_addr()),
            .secure = true,
            .conn_audit_ref = request.controlled_context().conn_audit_ref(),
        };
        if (request.has_control_permissions())
            arrival.control_permissions = request.control_permissions().permissions();
        return {.mediator = std::move(mediator), .socket_addr = request.socket_addr(), .arrival = std::move(arrival)};
    }

    const SocketAddr& address() const { return arrival.peer; }

    /// Whether some way of answering has handed the host a stream from this controller.
    bool has_been_reached() const { return reached->load(); }

    /// Hands the host a stream that leads to this controller, and serves it to its end. Where the stream itself shows
    /// who is at its other end, `peer` says so.
    Task<Result<>> serve(vadro_common::Stream stream, std::optional<SocketAddr> peer = std::nullopt) const {
        server::Arrival terms = arrival;
        if (peer) terms.peer = *peer;
        reached->store(true);
        return server::create_tcp_connection(mediator.server, std::move(stream), std::move(terms));
    }
};

}  // namespace kelvoran::rendezvous
