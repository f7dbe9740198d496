#include "rendezvous/answers/tcp_punch.h"

#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rt/job.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::rendezvous {
namespace {

using vadro_common::Accepted;
using vadro_common::TcpListener;

/// For the first dial to leave its mapping in the NAT, before the controller is told to come.
constexpr auto HEAD_START = 30ms;
constexpr Duration FIRST_PAUSE = 150ms;
constexpr Duration LONGEST_PAUSE = 2s;
/// For a dial that is under way at the deadline.
constexpr auto DIAL_GRACE = 3s;
constexpr auto ACCEPT_ERROR_PAUSE = 1s;

struct Hole {
    SocketAddr local;
    SocketAddr controller;
};

/// A dial that meets silence is left standing: a NAT that follows sequence numbers, as most do, lets the controller's
/// dial be answered only by the socket that opened the hole. One that is refused closes the hole, and is repeated.
Task<Result<Accepted>> punch_until(Instant deadline, Hole hole) {
    int count = 0;
    for (Duration pause = FIRST_PAUSE; Clock::now() < deadline; pause = std::min(pause * 3 / 2, LONGEST_PAUSE)) {
        const Duration limit = std::max(deadline - Clock::now(), Duration::zero()) + DIAL_GRACE;
        if (auto stream = co_await vadro_common::connect_tcp_local(hole.controller, hole.local, limit)) {
            LOG_INFO("Punched tcp hole to {}, connected on the punch itself", hole.controller);
            co_return Accepted{.stream = std::move(*stream), .peer = hole.controller};
        }
        ++count;
        co_await rt::sleep_until(std::min(Clock::now() + pause, deadline));
    }
    co_return fail("None of {} punches to {} was met", count, hole.controller);
}

Task<Result<Accepted>> accept_punched_connection(TcpListener listener, SocketAddr controller, Instant deadline) {
    while (Clock::now() < deadline) {
        auto accepted = co_await rt::timeout_at(deadline, listener.accept());
        if (accepted) co_return accepted;
        if (accepted.error().is_elapsed()) break;
        LOG_WARN("Failed to accept from {}: {}", controller, accepted.error());
        co_await rt::sleep(ACCEPT_ERROR_PAUSE);
    }
    LOG_INFO("Nothing connected to the hole punched to {}", controller);
    co_return fail(Error::elapsed());
}

/// The controller's dial either meets one of ours on the way, or finds the listener.
Task<Result<Accepted>> punch_tcp_until_connected(Hole hole) {
    const Instant deadline = Clock::now() + CONNECT_TIMEOUT;
    std::vector<Task<Result<Accepted>>> ways;
    ways.push_back(punch_until(deadline, hole));
    if (auto listener = vadro_common::new_listener(hole.local, vadro_common::Reuse::Yes)) {
        LOG_INFO("Server listening on: {}", hole.local);
        ways.push_back(accept_punched_connection(std::move(*listener), hole.controller, deadline));
    } else {
        LOG_WARN("Failed to listen on {} after punching: {}", hole.local, listener.error());
    }
    return rt::race(std::move(ways));
}

Task<Result<>> send_and_hang_up(vadro_common::Stream link, vadro::RendezvousMessage report) {
    co_return co_await link.send(report);
}

}  // namespace

Task<Result<>> punch_tcp_hole(Caller caller, vadro::RendezvousMessage report, PunchTicket ticket, PunchSlot slot) {
    if (!ticket) {
        auto link = CO_TRY(co_await dial_server(caller.mediator.host));
        co_return co_await send_and_hang_up(std::move(link), std::move(report));
    }
    LOG_DEBUG("Punch tcp hole to {}", caller.address());
    auto link = CO_TRY(co_await dial_server(caller.mediator.host));
    const Hole hole{.local = link.local_addr(), .controller = caller.address()};
    if (!slot) {
        LOG_THROTTLED(WARN, 60s, "declined a TCP punch: {} TCP punches already in flight", TCP_PUNCH_SLOTS.limit());
        LOG_IF_FAILED(co_await vadro_common::connect_tcp_local(hole.controller, hole.local, HEAD_START));
        co_return co_await send_and_hang_up(std::move(link), std::move(report));
    }

    rt::Job<Result<Accepted>> punch(punch_tcp_until_connected(hole), co_await rt::this_strand);
    co_await rt::sleep(HEAD_START);
    CO_TRY(co_await send_and_hang_up(std::move(link), std::move(report)));
    auto met = CO_TRY(co_await rt::next(punch));
    if (const auto served = co_await caller.serve(std::move(met.stream), met.peer); !served) {
        LOG_WARN("Failed to serve the connection from {}: {}", met.peer, served.error());
    }
    co_return ok();
}

}  // namespace kelvoran::rendezvous
