#include "client/io_loop/host_link.h"

#include "client/connect/client.h"
#include "client/connect/handshake.h"
#include "client/connect/health_check.h"
#include "vadro_common/net/address.h"

namespace kelvoran::client {

Task<std::optional<ConnectOutcome>> connect_to_host(std::shared_ptr<Session> session) {
    std::optional<ConnectOutcome> outcome;
    const auto attempt = [&]() -> Task<> {
        auto request = co_await configured_request(session->get_id(), session->conn_type());
        auto started = co_await session->connect(std::move(request));
        if (started) {
            outcome.emplace(std::move(*started));
        } else if (!session->closed().is_set()) {
            session->on_establish_connection_error(started.error());
        }
    };
    if (!session->closed().is_set()) co_await rt::first_of(attempt(), session->closed().wait());
    if (session->closed().is_set()) co_return std::nullopt;
    co_return outcome;
}

Task<std::optional<HostLink>> accept_link(Session& session, ConnectOutcome outcome, rt::Receiver<Data>& commands) {
    const std::string peer_id = session.get_id();
    Connection& connection = outcome.connection;
    const ConnectionInfo info{
        .secured = connection.stream.is_secured(),
        .direct = connection.direct,
        .transport = connection.transport,
    };
    auto trusted = trusted_devices::client::Session::create(peer_id, info.secured, connection.peer_pk);
    if (!trusted) {
        session.msgbox(MessageBox::error(trusted.error().message()));
        co_return std::nullopt;
    }
    session.ui().on_connection(info);
    HostLink host{.trusted = std::move(*trusted), .health_check = hc_connection(outcome)};
    host.link = std::make_unique<PeerLink>(std::move(connection));

    // Whoever dials an address has chosen a plain link. Towards an id, a plain link may mean an impostor.
    const bool needs_consent = !info.secured && !vadro_common::is_direct_ip_access(peer_id);
    if (needs_consent && !co_await confirm_insecure_connection(session, commands)) {
        host.link->send_close_reason("");
        co_await host.link->finish();
        co_return std::nullopt;
    }
    session.update_direct(info.direct);
    co_return host;
}

}  // namespace kelvoran::client
