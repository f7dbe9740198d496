#include "client/connect/client.h"

#include "client/connect/negotiation.h"
#include "common/packet_limits.h"
#include "ipc/requests.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;

Task<Result<ConnectOutcome>> connect_to_address(std::string address) {
    const std::string target = vadro_common::check_port(address, DIRECT_ACCESS_PORT);
    auto stream = CO_TRY(co_await vadro_common::connect_tcp_local(target, std::nullopt, CONNECT_TIMEOUT));
    stream.set_max_packet_length(PRE_LOGIN_PACKET_LIMIT);
    co_return ConnectOutcome{.connection = {.stream = std::move(stream), .direct = true, .transport = "TCP"}};
}

Task<Result<ConnectOutcome>> connect_by_id(ConnectRequest request, std::shared_ptr<Interface> session) {
    const std::optional<AltServer> alt_server = session->login_config()->alt_server;
    RendezvousChoice choice = co_await choose_rendezvous(std::move(request), alt_server);
    co_return co_await reach_peer(std::move(choice), std::move(session));
}

Task<Result<ConnectOutcome>> connect(ConnectRequest request, std::shared_ptr<Interface> session) {
    if (get_hard_setting(keys::CONN_TYPE) == "incoming") co_return fail("Incoming only mode");
    if (vadro_common::is_direct_ip_access(request.peer)) co_return co_await connect_to_address(request.peer);
    co_return co_await connect_by_id(std::move(request), std::move(session));
}

/// The record shortens the wait for direct transports with a peer that they failed with last time.
void record_direct_outcome(LoginConfigHandler& login, bool direct) {
    if (login.force_relay || direct == (login.config.direct_failures == 0)) return;
    const int failures = direct ? 0 : 1;
    LOG_INFO("direct_failures updated to {}", failures);
    login.update_config([failures](PeerConfig& stored) { stored.direct_failures = failures; });
}

}  // namespace

Task<ConnectRequest> configured_request(std::string peer, vadro::ConnType conn_type) {
    co_await ipc::get_options();
    ConnectRequest request{.peer = std::move(peer), .key = get_key(), .conn_type = conn_type};
    // Without a key the link to the server can't be sealed, and the token would travel in the clear.
    if (!request.key.empty() || use_ws()) request.token = LocalConfig::get_option(keys::ACCESS_TOKEN);
    co_return request;
}

Task<Result<ConnectOutcome>> Client::start(ConnectRequest request, std::shared_ptr<Interface> session) {
    session->update_direct(std::nullopt);
    session->update_received(false);

    auto outcome = co_await connect(std::move(request), session);
    if (!outcome && outcome.error().message().starts_with("Failed")) {
        co_return fail("{}: Please try later", outcome.error());
    }
    if (outcome && outcome->count_direct_failure) {
        record_direct_outcome(*session->login_config(), outcome->connection.direct);
    }
    co_return outcome;
}

}  // namespace kelvoran::client
