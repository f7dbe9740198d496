#include "transport/relay/relay_h2.h"

#include "pavrinel-h2/pinned_root.h"
#include "pavrinel-h2/pool.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"

namespace kelvoran::relay_h2 {
namespace {

using vadro_common::Stream;
using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

using Pool = Result<std::unique_ptr<h2::H2Pool>>;

constexpr auto OPEN_LIMIT = 3s;
constexpr relay::Service SERVICE{.name = "H2",
                                 .port_offset = 4,
                                 .address_option = keys::RELAY_H2_SERVER,
                                 .server_name_option = "relay-h2-server-name"};

Pool build_pool() {
    const std::string cert = Config::get_option("relay-h2-cert");
    const std::string key = Config::get_option("relay-h2-key");
    Bytes pinned_root;
    if (!cert.empty() && !key.empty()) pinned_root = TRY(h2::read_pinned_root(cert, key));
    return h2::H2Pool::with_roots(std::move(pinned_root), SERVICE.server_name());
}

/// The first call reads files.
const Pool* pool() {
    static const Pool* const instance = new Pool(build_pool());
    return instance;
}

Task<Result<Stream>> open_relay(std::string relay_host, relay::Ticket ticket) {
    const SocketAddr address = CO_TRY(co_await SERVICE.resolve(std::move(relay_host), ticket.ipv4));
    const Pool& connections = *co_await rt::blocking_abandonable(pool);
    if (!connections) co_return fail(connections.error().context("H2 relay pool unavailable"));

    LOG_DEBUG("H2 relay to {}, uuid={}", address, ticket.uuid);
    auto duplex = co_await (*connections)->open(address, ticket.uuid, ticket.key);
    if (!duplex) co_return fail(duplex.error().context("H2 relay open failed"));
    LOG_INFO("H2 relay session via {}, uuid {}", address, ticket.uuid);
    co_return Stream::over(std::move(*duplex), address);
}

}  // namespace

Task<std::optional<Stream>> open(std::string relay_host, relay::Ticket ticket) {
    auto stream = co_await rt::timeout(OPEN_LIMIT, open_relay(std::move(relay_host), std::move(ticket)));
    if (stream) co_return std::move(*stream);
    if (stream.error().is_elapsed()) {
        LOG_WARN("H2 relay: no stream in {} ms", rt::to_millis(OPEN_LIMIT));
    } else {
        LOG_WARN("H2 relay unavailable: {}", stream.error());
    }
    co_return std::nullopt;
}

}  // namespace kelvoran::relay_h2
