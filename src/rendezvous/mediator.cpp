#include "rendezvous/mediator.h"

#include "rendezvous/answers/local_addr.h"
#include "rendezvous/answers/punch_hole.h"
#include "rendezvous/answers/relay.h"
#include "rendezvous/answers/webrtc.h"
#include "rendezvous/registration/loops.h"
#include "rendezvous/registration/registrar.h"
#include "rt/blocking.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;
using vadro::RendezvousMessage;

Task<> answer(Task<Result<>> handler) {
    LOG_IF_FAILED(co_await std::move(handler));
}

}  // namespace

std::string get_host_prefix(std::string_view host) {
    const std::string_view label = host.substr(0, host.find('.'));
    return std::string(rt::parse<std::int32_t>(label) ? host : label);
}

bool is_indirect() {
    return config::use_ws() || Config::get_network_type() == config::NetworkKind::Proxied;
}

Task<std::optional<RendezvousMessage>> RendezvousMediator::handle_resp(RendezvousMessage message,
                                                                       std::function<Task<>()> update_latency) const {
    switch (message.union_case()) {
        case RendezvousMessage::kRegisterPeerResponse:
            co_await update_latency();
            if (!message.register_peer_response().request_pk()) break;
            LOG_INFO("request_pk received from {}", host);
            co_return co_await rt::blocking([] { return registrar().register_pk(Clock::now()); });
        case RendezvousMessage::kRegisterPkResponse:
            co_await update_latency();
            co_return co_await rt::blocking([&] {
                return registrar().on_key_answer(*this, message.register_pk_response().result(), Clock::now());
            });
        case RendezvousMessage::kPunchHole: rt::spawn(answer(handle_punch_hole(*this, message.punch_hole()))); break;
        case RendezvousMessage::kFetchLocalAddr:
            rt::spawn(answer(handle_intranet(*this, message.fetch_local_addr())));
            break;
        case RendezvousMessage::kRequestRelay:
            rt::spawn(answer(handle_request_relay(*this, message.request_relay())));
            break;
        case RendezvousMessage::kIceCandidate: route_ice_candidate(message.ice_candidate()); break;
        default: break;
    }
    co_return std::nullopt;
}

Task<> RendezvousMediator::report_latency(std::int64_t latency) const {
    if (latency > 0) LOG_DEBUG("Latency of {}: {}ms", host, static_cast<double>(latency) / 1000);
    co_await rt::blocking([&] { Config::update_latency(host, latency); });
}

Task<Result<>> run_mediator(server::ServerPtr server, std::string entry) {
    LOG_INFO("start rendezvous mediator of {}", entry);
    RendezvousMediator mediator{
        .server = std::move(server),
        .host = vadro_common::check_port(entry, config::RENDEZVOUS_PORT),
    };
    const bool use_tcp = is_indirect() || Config::get_option(config::keys::DISABLE_UDP) == "Y";
    return use_tcp ? start_tcp(std::move(mediator)) : start_udp(std::move(mediator));
}

}  // namespace kelvoran::rendezvous
