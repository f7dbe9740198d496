#include "rendezvous/answers/punch_hole.h"

#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rendezvous/answers/relay.h"
#include "rendezvous/answers/reported_relays.h"
#include "rendezvous/answers/tcp_punch.h"
#include "rendezvous/answers/udp_punch.h"
#include "rendezvous/answers/webrtc.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/version.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;

bool is_relay_demanded(const vadro::PunchHole& request) {
    return is_indirect() || request.force_relay();
}

vadro::RendezvousMessage punch_hole_sent(const Caller& caller, const Offers& offers) {
    vadro::RendezvousMessage message;
    auto& report = *message.mutable_punch_hole_sent();
    report.set_socket_addr(caller.socket_addr);
    report.set_id(Config::get_id());
    report.set_relay_server(offers.relay_server);
    report.set_nat_type(nat_type_of(Config::get_nat_type()));
    report.set_version(vadro_common::VERSION);
    report.set_socket_addr_v6(offers.socket_addr_v6);
    report.set_webrtc_sdp_answer(offers.webrtc_answer);
    return message;
}

/// A WebRTC answer holds the credentials of its session.
Task<Result<>> send_sealed(std::string host, vadro::RendezvousMessage report) {
    auto link = CO_TRY(co_await dial_server(std::move(host)));
    CO_TRY(co_await secure_tcp(link, get_key(), Secrecy::Required));
    co_return co_await link.send(report);
}

bool is_punch(PunchPath path) {
    return path == PunchPath::Tcp || path == PunchPath::Udp;
}

/// Where the punch sends its datagrams or dials.
SocketAddr punch_target(const Caller& caller, const vadro::PunchHole& request) {
    SocketAddr target = caller.address();
    if (request.udp_port() > 0) target.port = static_cast<std::uint16_t>(request.udp_port());
    return target;
}

}  // namespace

PunchPath choose_path(const vadro::PunchHole& request) {
    // A symmetric NAT gives the peer another port than the one the server saw, and nobody can tell which.
    const bool symmetric = request.nat_type() == vadro::SYMMETRIC || Config::get_nat_type() == vadro::SYMMETRIC;
    if (symmetric || is_relay_demanded(request)) return PunchPath::Relay;
    if (request.udp_port() > 0) return PunchPath::Udp;
    if (config::is_disable_tcp_listen()) return PunchPath::Relay;
    return request.webrtc_sdp_offer().empty() ? PunchPath::Tcp : PunchPath::ReportOnly;
}

Task<Result<>> handle_punch_hole(RendezvousMediator mediator, vadro::PunchHole request) {
    const auto caller = Caller::of(std::move(mediator), request);
    if (LAST_MSG.is_repeat(caller.address(), Clock::now())) co_return ok();

    Offers offers{.relay_server = offer_relay(caller.mediator.host, request.relay_server())};
    offers.webrtc_answer = spawn_webrtc_answerer(caller, request);
    const auto path = choose_path(request);
    // Before IPv6 takes its own, so that the budget and the last slot go to the way that the controller is told to
    // take.
    auto ticket = is_punch(path) ? start_punch(punch_target(caller, request), Clock::now()) : PunchTicket();
    auto udp_slot = path == PunchPath::Udp && ticket ? UDP_PUNCH_SLOTS.try_take() : PunchSlot();
    if (!is_relay_demanded(request)) offers.socket_addr_v6 = start_ipv6(caller, request.socket_addr_v6());

    // A punch that is declined is still answered: the controller waits for the answer before it tries any way, the
    // relay included, and it may be asking again because the first answer was lost.
    switch (path) {
        case PunchPath::Tcp:
            co_return co_await punch_tcp_hole(caller, punch_hole_sent(caller, offers), std::move(ticket));
        case PunchPath::ReportOnly:
            co_return co_await send_sealed(caller.mediator.host, punch_hole_sent(caller, offers));
        case PunchPath::Udp:
            co_return co_await punch_udp_hole(caller, static_cast<std::uint16_t>(request.udp_port()),
                                              punch_hole_sent(caller, offers), std::move(ticket), std::move(udp_slot));
        case PunchPath::Relay: break;
    }
    co_return co_await initiate_relay(caller, std::move(offers));
}

}  // namespace kelvoran::rendezvous
