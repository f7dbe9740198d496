#include "client/connect/relay.h"

#include "transport/relay/controller_leg.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/uuid.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;
using vadro::RendezvousMessage;
using vadro_common::Stream;

constexpr int RELAY_ATTEMPTS = 3;

/// The user is told what failed; the cause is for the log.
Result<Stream> explained(Result<Stream> dialled, std::string_view failure) {
    if (dialled) return dialled;
    LOG_WARN("{}: {}", failure, dialled.error());
    return fail(std::string(failure));
}

/// The host says which kind it has reached. Which server that is remains our choice.
RelayTarget agreed_relay(const RelayWish& wish, const vadro::RelayResponse& response) {
    const auto ours = RelayTarget::parse(wish.relay_server);
    const auto kind = RelayTarget::parse(response.relay_server());
    return kind.quic || kind.h2 ? RelayTarget{.quic = kind.quic, .h2 = kind.h2, .host = ours.host} : ours;
}

RendezvousMessage relay_request(const ConnectRequest& request, const RelayWish& wish, const std::string& uuid) {
    RendezvousMessage message;
    auto& asked = *message.mutable_request_relay();
    asked.set_id(request.peer);
    asked.set_uuid(uuid);
    asked.set_relay_server(relay::wanted_relay(wish.relay_server).to_string());
    asked.set_secure(wish.secure);
    asked.set_token(request.token);
    asked.set_switch_code(wish.switch_code);
    return message;
}

/// Nothing when the host has not answered.
Task<Result<std::optional<RelayMeeting>>> ask_for_relay(const ConnectRequest& request, const RelayWish& wish,
                                                        int attempt) {
    auto link =
        CO_TRY(explained(co_await dial_server(wish.rendezvous_server), "Failed to connect to rendezvous server"));
    if (request.needs_secure_link(wish.switch_code)) CO_TRY(co_await secure_tcp(link, request.key, Secrecy::Required));

    const std::string uuid = vadro_common::random_uuid();
    LOG_INFO("#{} request relay attempt, id: {}, uuid: {}, relay_server: {}, secure: {}", attempt, request.peer, uuid,
             wish.relay_server, wish.secure);
    CO_TRY(co_await link.send(relay_request(request, wish, uuid)));

    const auto answer = co_await get_next_nonkeyexchange_msg(link);
    if (!answer || !answer->has_relay_response()) co_return std::nullopt;
    const auto& response = answer->relay_response();
    if (!response.refuse_reason().empty()) co_return fail(response.refuse_reason());
    co_return RelayMeeting{.relay = agreed_relay(wish, response), .uuid = uuid, .ipv4 = link.local_addr().is_ipv4()};
}

Task<Result<Stream>> join_plain_relay(const ConnectRequest& request, const RelayMeeting& meeting) {
    if (!Config::get_bool_option(keys::ALLOW_RAW_RELAY)) {
        co_return fail("relay transport unavailable: no QUIC or H2 session, and raw TCP relay not allowed");
    }
    auto stream = CO_TRY(explained(co_await dial_plain_relay(meeting.relay.address(), meeting.ipv4),
                                   "Failed to connect to relay server"));
    RendezvousMessage message;
    auto& join = *message.mutable_request_relay();
    join.set_id(request.peer);
    join.set_uuid(meeting.uuid);
    join.set_server_key(request.key);
    join.set_conn_type(request.conn_type);
    CO_TRY(co_await stream.send(message));
    co_return stream;
}

Task<Result<Stream>> join_relay(const ConnectRequest& request, const RelayMeeting& meeting) {
    if (!meeting.relay.quic && !meeting.relay.h2) return join_plain_relay(request, meeting);
    return relay::join(meeting.relay, {.uuid = meeting.uuid, .key = request.key, .ipv4 = meeting.ipv4}, request.peer);
}

}  // namespace

Task<Result<TransportCandidate>> Client::request_relay(ConnectRequest request, RelayWish wish) {
    for (int attempt = 1; attempt <= RELAY_ATTEMPTS; ++attempt) {
        auto meeting = CO_TRY(co_await ask_for_relay(request, wish, attempt));
        if (meeting) co_return co_await create_relay(std::move(request), std::move(*meeting));
    }
    co_return fail("Timeout");
}

Task<Result<TransportCandidate>> Client::create_relay(ConnectRequest request, RelayMeeting meeting) {
    CO_TRY(check_relay_uuid(meeting.uuid));
    auto stream = CO_TRY(co_await join_relay(request, meeting));
    co_return TransportCandidate{.stream = std::move(stream), .transport = "Relay"};
}

}  // namespace kelvoran::client
