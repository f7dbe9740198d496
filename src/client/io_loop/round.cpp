#include "client/io_loop/round.h"

#include "client/io_loop/host_link.h"
#include "client/io_loop/remote.h"
#include "client/port_forward/forwards.h"
#include "rt/owner.h"

namespace kelvoran::client {

Task<> io_loop(std::shared_ptr<Session> session, Round round) {
    const rt::Defer report_end([&] { session->handle_disconnected(round.number); });
    if (session->is_port_forward()) {
        session->handle_connected(round.number);
        co_return co_await serve_port_forwards(session, round);
    }

    auto outcome = co_await connect_to_host(session);
    if (!outcome) co_return;
    session->handle_connected(round.number);
    auto host = co_await accept_link(*session, std::move(*outcome), round.commands);
    if (!host) co_return;
    {
        Remote remote(session, round, *host->link, std::move(host->trusted));
        co_await remote.run();
        LOG_DEBUG("Exit io_loop of id={}", session->get_id());
    }
    co_await host->link->finish();
}

}  // namespace kelvoran::client
