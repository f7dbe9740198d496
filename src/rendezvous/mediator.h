// The host's agent at one rendezvous server: it stays registered there, and answers the controllers that the server
// introduces.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server/server.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::rendezvous {

/// The first label of a name, or the whole of an address.
std::string get_host_prefix(std::string_view host);

/// Whether a proxy or WebSocket stands between this device and the network, which rules out every kind of punching.
bool is_indirect();

/// A plain value. Each answer works on a copy, and so outlives the registration that started it.
struct RendezvousMediator {
    server::ServerPtr server{};
    /// The rendezvous server, with its port.
    std::string host{};
    /// The name under which the settings remember that this server has confirmed the host's key.
    std::string host_prefix = get_host_prefix(host);
    /// Whether the server is reached by IPv4.
    bool ipv4 = true;

    /// Acts on a message from the server, and gives the reply if one is due. `update_latency` is called first for each
    /// answer to a registration. A request is answered by a task of its own, so this never waits for the network.
    Task<std::optional<vadro::RendezvousMessage>> handle_resp(vadro::RendezvousMessage message,
                                                              std::function<Task<>()> update_latency) const;

    /// Tells the settings how fast the server answers: in microseconds, or 0 when in doubt, or -1 when it is offline.
    Task<> report_latency(std::int64_t latency) const;
};

/// Stays registered with one of the configured servers until the link to it fails, or until cancelled.
Task<Result<>> run_mediator(server::ServerPtr server, std::string entry);

}  // namespace kelvoran::rendezvous
