#include "rendezvous/answers/punch_hole.h"

#include <optional>

#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rendezvous/answers/relay.h"
#include "rendezvous/answers/reported_relays.h"
#include "rendezvous/answers/tcp_punch.h"
#include "rendezvous/answers/udp_punch.h"
#include "rendezvous/answers/webrtc.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/version.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;

bool is_relay_demanded(const vadro::PunchHole& request) {
    return is_indirect() || request.force_relay();
}

vadro::NatType own_nat() {
    return nat_type_of(Config::get_nat_type());
}

/// A host that declines to punch says that its NAT can't be punched through. An honest controller then gives the
/// direct ways a second at most before it asks for a relay, where it would otherwise wait out its whole time-out for a
/// punch that doesn't come.
vadro::NatType nat_to_tell(const PunchTicket& ticket, const PunchSlot& slot) {
    return ticket && slot ? own_nat() : vadro::SYMMETRIC;
}

vadro::RendezvousMessage punch_hole_sent(const Caller& caller, const Offers& offers, vadro::NatType nat) {
    vadro::RendezvousMessage message;
    auto& report = *message.mutable_punch_hole_sent();
    report.set_socket_addr(caller.socket_addr);
    report.set_id(Config::get_id());
    report.set_relay_server(offers.relay_server);
    report.set_nat_type(nat);
    report.set_version(vadro_common::VERSION);
    report.set_socket_addr_v6(offers.socket_addr_v6);
    report.set_webrtc_sdp_answer(offers.webrtc_answer);
    return message;
}

Task<Result<>> send_report(std::string host, vadro::RendezvousMessage report, std::optional<Secrecy> secrecy) {
    auto link = CO_TRY(co_await dial_server(std::move(host)));
    if (secrecy) CO_TRY(co_await secure_tcp(link, get_key(), *secrecy));
    co_return co_await link.send(report);
}

/// A WebRTC answer holds the credentials of its session.
std::optional<Secrecy> secrecy_for(const Offers& offers) {
    return offers.webrtc_answer.empty() ? std::nullopt : std::optional(Secrecy::Required);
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
    auto slot = !ticket                  ? PunchSlot()
                : path == PunchPath::Udp ? UDP_PUNCH_SLOTS.try_take()
                                         : TCP_PUNCH_SLOTS.try_take();
    if (!is_relay_demanded(request)) offers.socket_addr_v6 = start_ipv6(caller, request.socket_addr_v6());

    // A punch that is declined is still answered: the controller waits for the answer before it tries any way, the
    // relay included, and it may be asking again because the first answer was lost.
    switch (path) {
        case PunchPath::Tcp: {
            auto report = punch_hole_sent(caller, offers, nat_to_tell(ticket, slot));
            co_return co_await punch_tcp_hole(caller, std::move(report), std::move(ticket), std::move(slot));
        }
        case PunchPath::ReportOnly:
            co_return co_await send_report(caller.mediator.host, punch_hole_sent(caller, offers, own_nat()),
                                           Secrecy::Required);
        case PunchPath::Udp:
            if (ticket && slot) {
                co_return co_await punch_udp_hole(caller, static_cast<std::uint16_t>(request.udp_port()),
                                                  punch_hole_sent(caller, offers, own_nat()), std::move(ticket),
                                                  std::move(slot));
            }
            if (ticket) {
                LOG_THROTTLED(WARN, 60s, "declined a UDP punch: {} UDP punches already in flight",
                              UDP_PUNCH_SLOTS.limit());
            }
            break;
        case PunchPath::Relay:
            if (may_dial_relay(offers.relay_server, caller.mediator.host, Clock::now())) {
                co_return co_await initiate_relay(caller, std::move(offers));
            }
            break;
    }
    // Over TCP, so that the server tells the controller that the host waits on no UDP port. The controller then leaves
    // UDP out, gives what else it may try directly a second at most, and asks for a relay, which takes its own turn in
    // the budget.
    const auto secrecy = secrecy_for(offers);
    co_return co_await send_report(caller.mediator.host, punch_hole_sent(caller, offers, vadro::SYMMETRIC), secrecy);
}

}  // namespace kelvoran::rendezvous
