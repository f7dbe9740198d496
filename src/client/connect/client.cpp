#include "client/connect/client.h"

#include "client/connect/rendezvous_choice.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;

Task<Result<ConnectOutcome>> connect_to_address(std::string address) {
    const std::string target = vadro_common::check_port(address, DIRECT_ACCESS_PORT);
    auto stream = CO_TRY(co_await vadro_common::connect_tcp_local(target, std::nullopt, CONNECT_TIMEOUT));
    co_return ConnectOutcome{.connection = {.stream = std::move(stream), .direct = true, .transport = "TCP"}};
}

Task<Result<ConnectOutcome>> connect_by_id(ConnectRequest request, std::shared_ptr<Interface> session) {
    const std::optional<AltServer> alt_server = session->login_config()->alt_server;
    const RendezvousChoice choice = co_await choose_rendezvous(std::move(request), alt_server);
    co_return fail("No way to reach {} through {}", choice.request.peer, choice.server);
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
