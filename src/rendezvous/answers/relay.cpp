#include "rendezvous/answers/relay.h"

#include "common/relay.h"
#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rendezvous/answers/reported_relays.h"
#include "transport/relay/host_leg.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/uuid.h"
#include "vadro_common/version.h"

namespace kelvoran::rendezvous {
namespace {

using vadro::RendezvousMessage;

struct Meeting {
    RelayTarget relay;
    std::string uuid;
};

Result<> check_request(const RendezvousMediator& mediator, const vadro::RequestRelay& request) {
    TRY(check_relay_uuid(request.uuid()));
    return check_relay_offered(mediator.host, request.relay_server());
}

/// A WebRTC answer holds the credentials of its session, so it goes on a sealed link or not at all.
Task<Result<>> send_response(std::string host, RendezvousMessage message) {
    auto link = CO_TRY(co_await dial_server(host));
    if (!message.relay_response().webrtc_sdp_answer().empty()) {
        if (const auto secured = co_await secure_tcp(link, get_key(), Secrecy::Required); !secured) {
            LOG_WARN("relaying without the WebRTC answer, it cannot be encrypted: {}", secured.error());
            message.mutable_relay_response()->clear_webrtc_sdp_answer();
            link = CO_TRY(co_await dial_server(host));
        }
    }
    co_return co_await link.send(message);
}

Task<Result<>> create_relay_connection(const Caller& caller, const Meeting& meeting) {
    auto stream = CO_TRY(co_await dial_plain_relay(meeting.relay.address(), caller.mediator.ipv4));
    RendezvousMessage join;
    join.mutable_request_relay()->set_uuid(meeting.uuid);
    join.mutable_request_relay()->set_server_key(get_key());
    CO_TRY(co_await stream.send(join));
    co_return co_await caller.serve(std::move(stream));
}

Task<Result<>> serve_on(relay::HostLeg leg, const Caller& caller) {
    auto stream = CO_TRY(co_await leg.open());
    co_return co_await caller.serve(std::move(stream));
}

/// `response` holds what only an answer on the host's own initiative needs to say.
Task<Result<>> create_relay(Caller caller, Meeting meeting, vadro::RelayResponse response) {
    LOG_INFO("create_relay requested from {}, relay_server: {}, uuid: {}, secure: {}", caller.address(),
             meeting.relay.to_string(), meeting.uuid, caller.arrival.secure);
    const relay::Ticket ticket{.uuid = meeting.uuid, .key = get_key(), .ipv4 = caller.mediator.ipv4};
    auto leg = co_await relay::HostLeg::reach(meeting.relay, ticket);
    if (leg) response.set_relay_server(leg->reached().to_string());
    response.set_socket_addr(caller.socket_addr);
    response.set_version(vadro_common::VERSION);

    RendezvousMessage message;
    *message.mutable_relay_response() = std::move(response);
    CO_TRY(co_await send_response(caller.mediator.host, std::move(message)));

    if (leg) {
        const std::string_view name = leg->name();
        const auto served = co_await serve_on(std::move(*leg), caller);
        // As when the controller has reached the host another way first, and left the relay.
        if (!served) LOG_WARN("{} relay session failed: {}", name, served.error());
    } else if (const auto served = co_await create_relay_connection(caller, meeting); !served) {
        LOG_WARN("Failed to create relay connection for {} with uuid {}: {}", caller.address(), meeting.uuid,
                 served.error());
    }
    co_return ok();
}

}  // namespace

Task<Result<>> handle_request_relay(RendezvousMediator mediator, vadro::RequestRelay request) {
    if (const auto checked = check_request(mediator, request); !checked) {
        LOG_THROTTLED(WARN, 60s, "Ignored relay request: {}", checked.error());
        co_return ok();
    }
    auto caller = Caller::of(std::move(mediator), request);
    caller.arrival.secure = request.secure();
    if (LAST_RELAY_REQUEST.is_repeat(caller.address(), Clock::now())) co_return ok();
    if (!may_dial_relay(request.relay_server(), caller.mediator.host, Clock::now())) co_return ok();

    Meeting meeting{.relay = RelayTarget::parse(request.relay_server()), .uuid = request.uuid()};
    co_return co_await create_relay(std::move(caller), std::move(meeting), {});
}

Task<Result<>> initiate_relay(Caller caller, Offers offers) {
    Meeting meeting{.relay = RelayTarget::parse(offers.relay_server), .uuid = vadro_common::random_uuid()};
    vadro::RelayResponse response;
    response.set_uuid(meeting.uuid);
    response.set_relay_server(meeting.relay.host);
    response.set_id(vadro_common::config::Config::get_id());
    response.set_socket_addr_v6(std::move(offers.socket_addr_v6));
    response.set_webrtc_sdp_answer(std::move(offers.webrtc_answer));
    return create_relay(std::move(caller), std::move(meeting), std::move(response));
}

}  // namespace kelvoran::rendezvous
