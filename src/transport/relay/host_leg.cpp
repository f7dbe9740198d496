#include "transport/relay/host_leg.h"

#include "transport/relay/relay_h2.h"

namespace kelvoran::relay {
namespace {

/// Short, because the controller is waiting and HTTP/2 may yet have to be tried.
constexpr auto QUIC_HANDSHAKE_LIMIT = 3s;

}  // namespace

Task<std::optional<HostLeg>> HostLeg::reach(RelayTarget wanted, Ticket ticket) {
    if (wanted.quic) {
        if (auto connected = co_await relay_quic::handshake_within(wanted.host, QUIC_HANDSHAKE_LIMIT, ticket.ipv4)) {
            co_return HostLeg({.quic = true, .host = wanted.host}, ticket, std::move(*connected));
        }
    }
    if (wanted.h2) {
        if (auto stream = co_await relay_h2::open(wanted.host, ticket)) {
            co_return HostLeg({.h2 = true, .host = wanted.host}, ticket, std::move(*stream));
        }
    }
    co_return std::nullopt;
}

Task<Result<vadro_common::Stream>> HostLeg::open() {
    if (auto* stream = std::get_if<vadro_common::Stream>(&way_)) co_return std::move(*stream);
    auto connected = std::get<relay_quic::Connected>(std::move(way_));
    auto stream = CO_TRY(co_await relay_quic::open(connected, ticket_));
    LOG_INFO("QUIC relay session via {}, uuid {}", connected.address, ticket_.uuid);
    co_return stream;
}

}  // namespace kelvoran::relay
