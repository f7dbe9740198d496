#include "client/io_loop/round.h"

#include "client/connect/client.h"
#include "client/connect/handshake.h"
#include "client/connect/health_check.h"
#include "client/io_loop/remote.h"
#include "rt/owner.h"
#include "vadro_common/net/address.h"

namespace kelvoran::client {
namespace {

/// Nothing when the attempt failed, or the session was closed meanwhile.
Task<std::optional<ConnectOutcome>> connect(const std::shared_ptr<Session>& session) {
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

Task<> serve(const std::shared_ptr<Session>& session, Round& round, Connection connection) {
    const std::string peer_id = session->get_id();
    const ConnectionInfo info{
        .secured = connection.stream.is_secured(),
        .direct = connection.direct,
        .transport = connection.transport,
    };
    auto trusted = trusted_devices::client::Session::create(peer_id, info.secured, connection.peer_pk);
    if (!trusted) {
        session->msgbox(MessageBox::error(trusted.error().message()));
        co_return;
    }
    session->ui().on_connection(info);

    // Whoever dials an address has chosen a plain link. Towards an id, a plain link may mean an impostor.
    PeerLink link(std::move(connection));
    const bool needs_consent = !info.secured && !vadro_common::is_direct_ip_access(peer_id);
    if (needs_consent && !co_await confirm_insecure_connection(*session, round.commands)) {
        link.send_close_reason("");
    } else {
        session->update_direct(info.direct);
        Remote remote(session, round, link, std::move(*trusted));
        co_await remote.run();
        LOG_DEBUG("Exit io_loop of id={}", peer_id);
    }
    co_await link.finish();
}

}  // namespace

Task<> io_loop(std::shared_ptr<Session> session, Round round) {
    const rt::Defer report_end([&] { session->handle_disconnected(round.number); });
    auto outcome = co_await connect(session);
    if (!outcome) co_return;
    session->handle_connected(round.number);
    const rt::Job<> health_check = hc_connection(*outcome);
    co_await serve(session, round, std::move(outcome->connection));
}

}  // namespace kelvoran::client
