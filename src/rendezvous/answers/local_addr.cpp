#include "rendezvous/answers/local_addr.h"

#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rendezvous/answers/relay.h"
#include "rendezvous/answers/reported_relays.h"
#include "rendezvous/answers/udp_punch.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/version.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using vadro_common::AddrMangle;
using vadro_common::TcpListener;

/// A listener whose address is on its way to the controller.
struct Invitation {
    TcpListener listener;
    PunchSlot slot;
};

vadro::RendezvousMessage local_addr_report(const Caller& caller, const Offers& offers, const SocketAddr& local) {
    vadro::RendezvousMessage message;
    auto& report = *message.mutable_local_addr();
    report.set_socket_addr(AddrMangle::encode(caller.address()));
    report.set_local_addr(AddrMangle::encode(local));
    report.set_relay_server(offers.relay_server);
    report.set_id(config::Config::get_id());
    report.set_version(vadro_common::VERSION);
    report.set_socket_addr_v6(offers.socket_addr_v6);
    return message;
}

Task<Result<Invitation>> invite(const Caller& caller, const Offers& offers) {
    LOG_DEBUG("Handle intranet from {}", caller.address());
    PunchSlot slot = TCP_PUNCH_SLOTS.try_take();
    if (!slot) {
        LOG_THROTTLED(WARN, 60s, "declined a LAN listen: {} TCP punches already in flight", TCP_PUNCH_SLOTS.limit());
        co_return fail("no place among the punches in flight");
    }
    auto link = CO_TRY(co_await dial_server(caller.mediator.host));
    // Before the report: the controller dials the moment it hears, and takes a refusal as final.
    auto listener = CO_TRY(vadro_common::new_listener(link.local_addr(), vadro_common::Reuse::Yes));
    LOG_INFO("Server listening on: {}", listener.local_addr());
    CO_TRY(co_await link.send(local_addr_report(caller, offers, listener.local_addr())));
    co_return Invitation{.listener = std::move(listener), .slot = std::move(slot)};
}

/// Takes the invitation over, so that neither its port nor its slot is held for the length of the session.
Task<Result<vadro_common::Accepted>> accept_one(Invitation invitation) {
    co_return co_await rt::timeout(CONNECT_TIMEOUT, invitation.listener.accept());
}

Task<Result<>> accept_connection(const Caller& caller, Invitation invitation) {
    auto accepted = CO_TRY(co_await accept_one(std::move(invitation)));
    co_return co_await caller.serve(std::move(accepted.stream), accepted.peer);
}

/// A controller that hears nothing asks again.
Task<Result<>> relay_if_allowed(const Caller& caller, Offers offers) {
    if (!may_dial_relay(offers.relay_server, caller.mediator.host, Clock::now())) co_return ok();
    co_return co_await initiate_relay(caller, std::move(offers));
}

}  // namespace

Task<Result<>> handle_intranet(RendezvousMediator mediator, vadro::FetchLocalAddr request) {
    const auto caller = Caller::of(std::move(mediator), request);
    if (LAST_MSG.is_repeat(caller.address(), Clock::now())) co_return ok();

    Offers offers{.relay_server = offer_relay(caller.mediator.host, request.relay_server())};
    if (!is_indirect()) offers.socket_addr_v6 = start_ipv6(caller, request.socket_addr_v6());
    if (!caller.mediator.ipv4 || is_indirect() || config::is_disable_tcp_listen()) {
        co_return co_await relay_if_allowed(caller, std::move(offers));
    }
    auto invitation = co_await invite(caller, offers);
    if (!invitation) {
        LOG_DEBUG("Failed to handle intranet: {}, will try relay", invitation.error());
        co_return co_await relay_if_allowed(caller, std::move(offers));
    }
    // From here on it is for the controller to ask for a relay, should it not get through.
    if (const auto served = co_await accept_connection(caller, std::move(*invitation)); !served) {
        LOG_WARN("Failed to accept connection from {}: {}", caller.address(), served.error());
    }
    co_return ok();
}

}  // namespace kelvoran::rendezvous
