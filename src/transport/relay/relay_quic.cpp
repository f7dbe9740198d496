#include "transport/relay/relay_quic.h"

#include "pavrinel-quic/client.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/framed_stream.h"

namespace kelvoran::relay_quic {
namespace {

using vadro_common::Stream;
using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

constexpr std::size_t MAX_HEADER_FIELD = 128;
constexpr relay::Service SERVICE{.name = "QUIC",
                                 .port_offset = 1,
                                 .address_option = keys::RELAY_QUIC_SERVER,
                                 .server_name_option = "relay-quic-server-name"};

class RelayStream final : public vadro_common::FramedStream {
public:
    RelayStream(std::unique_ptr<vadro_common::BytePipe> pipe, quic::Datagrams datagrams)
        : FramedStream(std::move(pipe)), datagrams_(std::move(datagrams)) {}

    const quic::Datagrams& datagrams() const { return datagrams_; }

private:
    quic::Datagrams datagrams_;
};

/// The first call reads files.
Result<quic::Client> client() {
    static const auto& instance = *new auto(quic::Client::with_roots(Config::get_option("relay-quic-cert")));
    return instance;
}

Task<Result<Connected>> handshake(std::string relay_host, bool ipv4) {
    const SocketAddr address = CO_TRY(co_await SERVICE.resolve(std::move(relay_host), ipv4));
    const auto dialler = co_await rt::blocking_abandonable(client);
    if (!dialler) co_return fail(dialler.error().context("QUIC relay client"));
    auto connection = CO_TRY(co_await dialler->connect(address, SERVICE.server_name()));
    co_return Connected{std::move(connection), address};
}

Result<Bytes> relay_header(const relay::Ticket& ticket) {
    Bytes header;
    for (const std::string& field : {ticket.uuid, ticket.key}) {
        if (field.size() > MAX_HEADER_FIELD) {
            return fail(Error("relay header too large", std::make_error_code(std::errc::invalid_argument)));
        }
        header += static_cast<char>(field.size()) + field;
    }
    return header;
}

}  // namespace

Task<std::optional<Connected>> handshake_within(std::string relay_host, Duration limit, bool ipv4) {
    auto connected = co_await rt::timeout(limit, handshake(std::move(relay_host), ipv4));
    if (connected) co_return std::move(*connected);
    if (connected.error().is_elapsed()) {
        LOG_WARN("QUIC relay: no handshake in {} ms", rt::to_millis(limit));
    } else {
        LOG_WARN("QUIC relay unavailable: {}", connected.error());
    }
    co_return std::nullopt;
}

Task<Result<Stream>> open(Connected relay, relay::Ticket ticket) {
    const Bytes header = CO_TRY(relay_header(ticket));
    CO_TRY(co_await relay.connection.open_stream());
    auto pipe = relay.connection.stream_pipe();
    CO_TRY(co_await vadro_common::write_all(*pipe, header));
    quic::Datagrams datagrams(relay.connection, ticket.uuid);
    co_return Stream(std::make_unique<RelayStream>(std::move(pipe), std::move(datagrams)), relay.address);
}

std::optional<quic::Datagrams> datagrams_of(const Stream& stream) {
    const auto* const transport = stream.transport_as<RelayStream>();
    return transport ? std::optional(transport->datagrams()) : std::nullopt;
}

}  // namespace kelvoran::relay_quic
