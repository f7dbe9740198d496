#include "rendezvous/answers/udp_punch.h"

#include "common/server_link.h"
#include "rendezvous/probes/ipv6.h"
#include "transport/kcp/kcp_stream.h"
#include "transport/kcp/udp_punch.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/tcp.h"
#include "vadro_common/time_based_rand.h"
#include "vadro_common/wire.h"

namespace kelvoran::rendezvous {
namespace {

using kcp::SharedSocket;
using vadro_common::FramedSocket;

/// Opens the host's NAT towards the controller.
Task<> repeat_report(SharedSocket socket, Bytes report, SocketAddr controller) {
    for (int round = 0; round < 2; ++round) {
        co_await rt::sleep(std::chrono::milliseconds(10 + vadro_common::time_based_rand() % 20));
        socket->try_send(report, controller);
    }
}

Task<Result<>> serve_over_kcp(const SharedSocket& socket, const SocketAddr& remote, const Caller& caller) {
    CO_TRY(socket->connect(remote));
    auto first = CO_TRY(co_await kcp::punch_udp(socket, kcp::PunchUntil::PeerData));
    auto accepted = CO_TRY(co_await kcp::KcpStream::accept(socket, CONNECT_TIMEOUT, std::move(first)));
    co_return co_await caller.serve(std::move(accepted.stream));
}

/// Holds `ticket` and `slot` until the session ends.
Task<Result<>> udp_nat_listen(SharedSocket socket, SocketAddr remote, Caller caller,
                              [[maybe_unused]] PunchTicket ticket, [[maybe_unused]] PunchSlot slot) {
    const auto start = Clock::now();
    const auto served = co_await serve_over_kcp(socket, remote, caller);
    if (served) co_return ok();
    co_return fail("Stop listening on {} for remote {} with KCP, {}ms elapsed: {}",
                   socket->local_addr().value_or(SocketAddr()), remote, rt::to_millis(Clock::now() - start),
                   served.error());
}

Task<> log_failure(Task<Result<>> task) {
    LOG_IF_FAILED(co_await std::move(task));
}

}  // namespace

Task<Result<>> punch_udp_hole(Caller caller, std::uint16_t udp_port, vadro::RendezvousMessage report,
                              PunchTicket ticket, PunchSlot slot) {
    const auto server = CO_TRY(co_await vadro_common::test_target(caller.mediator.host));
    auto bound = CO_TRY(FramedSocket::bind(vadro_common::any_local_for(server)));
    const auto socket = std::make_shared<FramedSocket>(std::move(bound));
    auto encoded = vadro_common::write_to_bytes(report);
    CO_TRY(co_await socket->send_raw(encoded, server));

    caller.arrival.peer.port = udp_port;
    rt::spawn(repeat_report(socket, std::move(encoded), caller.address()));
    co_return co_await udp_nat_listen(socket, caller.address(), caller, std::move(ticket), std::move(slot));
}

Bytes start_ipv6(const Caller& caller, ByteView socket_addr_v6) {
    const auto remote = vadro_common::AddrMangle::decode(socket_addr_v6);
    if (remote.port == 0) return {};
    public_ipv6().test_ipv6();
    auto local = public_ipv6().get_ipv6_socket();
    // Without an address of its own the host sends nothing, so the budget is kept for those that it can punch.
    if (!local) return {};
    auto ticket = start_punch(remote, Clock::now());
    if (!ticket) return {};
    auto slot = UDP_PUNCH_SLOTS.try_take();
    if (!slot) {
        LOG_THROTTLED(WARN, 60s, "declined an IPv6 punch: {} UDP punches already in flight", UDP_PUNCH_SLOTS.limit());
        return {};
    }

    // The session is still known by the address that the server saw, so that the allow-list and the count of wrong
    // passwords don't depend on which way wins the race.
    rt::spawn(
        log_failure(udp_nat_listen(std::move(local->socket), remote, caller, std::move(ticket), std::move(slot))));
    return std::move(local->socket_addr);
}

}  // namespace kelvoran::rendezvous
