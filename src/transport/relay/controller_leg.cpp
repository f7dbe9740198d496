#include "transport/relay/controller_leg.h"

#include "transport/relay/relay_h2.h"
#include "transport/relay/relay_quic.h"
#include "vadro_common/config/config.h"

namespace kelvoran::relay {
namespace {

using vadro_common::Stream;
using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

/// Long, because the host is on this relay by now and there is no other way left to it.
constexpr auto QUIC_HANDSHAKE_LIMIT = 10s;
constexpr auto QUIC_RESPITE = 300s;

constinit std::atomic<Instant> quic_avoided_until = Instant::min();

Task<Result<Stream>> join_over_quic(std::string host, Ticket ticket, std::string peer_id) {
    const auto connected = co_await relay_quic::handshake_within(std::move(host), QUIC_HANDSHAKE_LIMIT, ticket.ipv4);
    if (!connected) co_return fail("the peer is on the QUIC relay, which is out of reach here");
    auto stream = CO_TRY(co_await relay_quic::open(*connected, std::move(ticket)));
    LOG_INFO("QUIC relay session to {} via {}", peer_id, connected->address);
    co_return stream;
}

Task<Result<Stream>> join_over_h2(std::string host, Ticket ticket) {
    auto stream = co_await relay_h2::open(std::move(host), std::move(ticket));
    if (!stream) co_return fail("the peer is on the H2 relay, which is out of reach here");
    co_return std::move(*stream);
}

}  // namespace

RelayTarget wanted_relay(std::string_view relay_server, Instant now) {
    auto server = RelayTarget::parse(relay_server);
    server.h2 |= Config::get_option(keys::RELAY_H2) == "Y";
    server.quic |= Config::get_option(keys::RELAY_QUIC) == "Y" && now >= quic_avoided_until.load();
    return server;
}

void note_quic_loss(Instant now) {
    quic_avoided_until = now + QUIC_RESPITE;
}

Task<Result<Stream>> join(RelayTarget server, Ticket ticket, std::string peer_id) {
    if (server.quic) return join_over_quic(std::move(server.host), std::move(ticket), std::move(peer_id));
    return join_over_h2(std::move(server.host), std::move(ticket));
}

}  // namespace kelvoran::relay
