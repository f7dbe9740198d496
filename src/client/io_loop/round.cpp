#include "client/io_loop/round.h"

#include "client/io_loop/host_link.h"
#include "client/io_loop/remote.h"
#include "client/port_forward/forwards.h"
#include "rt/exceptions.h"
#include "rt/owner.h"

namespace kelvoran::client {
namespace {

/// From the dial to the end of the loop. The link is left in `host`, so that it is let go of as it should be whatever
/// became of the rest.
Task<> connect_and_serve(std::shared_ptr<Session> session, Round& round, std::optional<HostLink>& host) {
    if (session->is_port_forward()) {
        session->handle_connected(round.number);
        co_return co_await serve_port_forwards(session, round);
    }

    auto outcome = co_await connect_to_host(session);
    if (!outcome) co_return;
    session->handle_connected(round.number);
    host = co_await accept_link(*session, std::move(*outcome), round.commands);
    if (!host) co_return;
    Remote remote(session, round, *host->link, std::move(host->trusted));
    co_await remote.run();
    LOG_DEBUG("Exit io_loop of id={}", session->get_id());
}

/// What it threw, which a cancelling aside has not been told yet.
Task<std::exception_ptr> failure_of(Task<> work) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && rt::is_cancellation(failure)) std::rethrow_exception(failure);
    co_return failure;
}

}  // namespace

// Whatever a round's work throws, a failed allocation above all, ends that round alone, and it closes as any other
// does: the user told why, the host's link let go of in good order, and the session free to connect again.
Task<> io_loop(std::shared_ptr<Session> session, Round round) {
    const rt::Defer report_end([&] { session->handle_disconnected(round.number); });
    std::optional<HostLink> host;
    if (const auto failure = co_await failure_of(connect_and_serve(session, round, host))) {
        session->on_session_failure(failure);
    }
    // The farewell on the link may take seconds, and nothing sent meanwhile would reach the host.
    session->handle_disconnected(round.number);
    if (host && host->link) {
        if (const auto failure = co_await failure_of(host->link->finish())) {
            LOG_UNFAILING(Warn, "The link to the host is dropped unfinished: {}", rt::describe(failure));
        }
    }
}

}  // namespace kelvoran::client
