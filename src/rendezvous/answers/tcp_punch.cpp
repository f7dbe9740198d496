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

/// This dial only has to leave a mapping in the NAT, so the report doesn't wait for it to fail.
constexpr auto OPENING_DIAL_LIMIT = 30ms;
constexpr Duration FIRST_PAUSE = 150ms;
constexpr Duration LONGEST_PAUSE = 2s;
/// For a dial that is under way at the deadline.
constexpr auto DIAL_GRACE = 3s;
constexpr auto ACCEPT_ERROR_PAUSE = 1s;

struct Hole {
    SocketAddr local;
    SocketAddr controller;
};

/// Dials again and again, since a NAT that refuses the dial also forgets its mapping.
Task<Result<Accepted>> punch_until(Instant deadline, Hole hole) {
    int count = 0;
    for (Duration pause = FIRST_PAUSE; Clock::now() < deadline; pause = std::min(pause * 3 / 2, LONGEST_PAUSE)) {
        co_await rt::sleep_until(std::min(Clock::now() + pause, deadline));
        const Duration limit = std::max(deadline - Clock::now(), Duration::zero()) + DIAL_GRACE;
        if (auto stream = co_await vadro_common::connect_tcp_local(hole.controller, hole.local, limit)) {
            LOG_INFO("Punched tcp hole to {}, connected on the punch itself", hole.controller);
            co_return Accepted{.stream = std::move(*stream), .peer = hole.controller};
        }
        ++count;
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
Task<Result<Accepted>> punch_tcp_until_connected(Hole hole, Result<TcpListener> listener) {
    const Instant deadline = Clock::now() + CONNECT_TIMEOUT;
    std::vector<Task<Result<Accepted>>> ways;
    ways.push_back(punch_until(deadline, hole));
    if (listener) {
        LOG_INFO("Server listening on: {}", hole.local);
        ways.push_back(accept_punched_connection(std::move(*listener), hole.controller, deadline));
    } else {
        LOG_WARN("Failed to listen on {} after punching: {}", hole.local, listener.error());
    }
    return rt::race(std::move(ways));
}

Task<Result<>> open_and_report(vadro_common::Stream link, Hole hole, vadro::RendezvousMessage report) {
    LOG_IF_FAILED(co_await vadro_common::connect_tcp_local(hole.controller, hole.local, OPENING_DIAL_LIMIT));
    co_return co_await link.send(report);
}

}  // namespace

Task<Result<>> punch_tcp_hole(Caller caller, vadro::RendezvousMessage report) {
    const PunchSlot slot = TCP_PUNCH_SLOTS.try_take();
    LOG_DEBUG("Punch tcp hole to {}", caller.address());
    auto link = CO_TRY(co_await vadro_common::connect_tcp(caller.mediator.host, CONNECT_TIMEOUT));
    const Hole hole{.local = link.local_addr(), .controller = caller.address()};
    if (!slot) {
        LOG_THROTTLED(WARN, 60s, "declined a TCP punch: {} TCP punches already in flight", TCP_PUNCH_SLOTS.limit());
        co_return co_await open_and_report(std::move(link), hole, std::move(report));
    }

    // Before the report: a controller close by dials the moment it hears, and takes a refusal as final.
    auto listener = vadro_common::new_listener(hole.local, vadro_common::Reuse::Yes);
    CO_TRY(co_await open_and_report(std::move(link), hole, std::move(report)));
    auto met = CO_TRY(co_await punch_tcp_until_connected(hole, std::move(listener)));
    if (const auto served = co_await caller.serve(std::move(met.stream), met.peer); !served) {
        LOG_WARN("Failed to serve the connection from {}: {}", met.peer, served.error());
    }
    co_return ok();
}

}  // namespace kelvoran::rendezvous
