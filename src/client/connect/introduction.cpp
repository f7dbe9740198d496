#include "client/connect/introduction.h"

#include "ipc/requests.h"
#include "rendezvous/probes/latency.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/addr_mangle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/version.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;
using vadro::PunchHoleResponse;
using vadro::RendezvousMessage;

constexpr auto NAT_TYPE_LIMIT = 100ms;
constexpr int PUNCH_ATTEMPTS = 3;
/// Each attempt waits this much longer than the one before.
constexpr auto ATTEMPT_STEP = 3s;
constexpr char NO_ANSWER[] = "Failed to connect via rendezvous server";

Task<Result<>> dial(Introduction& run, std::string server) {
    run.link = CO_TRY(co_await dial_server(server));
    run.local_addr = run.link->local_addr();
    run.rendezvous_server = std::move(server);
    co_return ok();
}

Task<Result<>> dial_any(Introduction& run, const RendezvousChoice& choice) {
    auto dialled = co_await dial(run, choice.server);
    const bool try_others = !dialled && !choice.other_servers.empty();
    if (try_others) LOG_INFO("try the other servers: {}", fmt::join(choice.other_servers, ", "));
    for (const auto& server : choice.other_servers) {
        if (!dialled) dialled = co_await dial(run, server);
    }
    if (try_others || !choice.contained) rendezvous::refresh_rendezvous_server();
    if (dialled) LOG_INFO("rendezvous server: {}", run.rendezvous_server);
    co_return dialled;
}

/// How long to wait for the UDP socket's public port. Its probe left before the dial, so on a slow way it is nearly
/// back.
Duration udp_port_patience(Duration dial_time) {
    return dial_time < 100ms ? 400ms : dial_time / 2;
}

std::string punch_label(const vadro::PunchHoleRequest& request, bool tcp_punch) {
    std::vector<std::string_view> ways;
    if (request.udp_port() != 0) ways.emplace_back("UDP");
    if (tcp_punch) ways.emplace_back("TCP");
    if (!request.socket_addr_v6().empty()) ways.emplace_back("IPv6");
    if (!request.webrtc_sdp_offer().empty()) ways.emplace_back("WebRTC");
    return ways.empty() ? "Relay" : fmt::to_string(fmt::join(ways, "+"));
}

vadro::PunchHoleRequest punch_hole_request(const Introduction& run) {
    const bool force_relay = run.session->is_force_relay();
    vadro::PunchHoleRequest request;
    request.set_id(run.request.peer);
    request.set_nat_type(force_relay ? vadro::SYMMETRIC : run.nat_type);
    request.set_server_key(run.request.key);
    request.set_conn_type(run.request.conn_type);
    request.set_token(run.request.token);
    request.set_version(vadro_common::VERSION);
    request.set_force_relay(force_relay);
    request.set_switch_code(run.session->get_switch_code());
    return request;
}

/// An offer holds the credentials of its session, so it goes on a sealed link or not at all.
Task<Result<>> secure_signalling(Introduction& run) {
    const auto secured = co_await secure_tcp(*run.link, run.request.key, Secrecy::Required);
    if (secured) co_return ok();
    LOG_WARN("WebRTC signalling to {} cannot be encrypted, punching without WebRTC: {}", run.rendezvous_server,
             secured.error());
    run.kit.webrtc().reset();
    co_return co_await dial(run, run.rendezvous_server);
}

/// Secures the link as far as the request needs it, and gives that request.
Task<Result<RendezvousMessage>> prepare_request(Introduction& run, Duration dial_time) {
    run.nat_type = co_await own_nat_type();
    RendezvousMessage message;
    auto& request = *message.mutable_punch_hole_request() = punch_hole_request(run);

    Instant udp_port_deadline = Clock::now() + udp_port_patience(dial_time);
    if (run.kit.webrtc()) CO_TRY(co_await secure_signalling(run));
    if (run.request.needs_secure_link(request.switch_code()) && !run.link->is_secured()) {
        const auto secured = co_await secure_tcp(*run.link, run.request.key, Secrecy::Required);
        if (!secured) co_return fail("Failed to secure tcp: {}", secured.error());
        // The exchange has given the probe all the time it needs.
        udp_port_deadline = Clock::now();
    }
    co_await run.kit.offer(request, udp_port_deadline);

    run.tcp_punch =
        Config::get_bool_option(keys::ALLOW_DIRECT) && tcp_punch_allowed() && request.webrtc_sdp_offer().empty();
    run.punch_label = punch_label(request, run.tcp_punch);
    co_return message;
}

Task<std::optional<RendezvousMessage>> await_answer(Introduction& run, Instant deadline) {
    while (Clock::now() < deadline) {
        auto message = co_await get_next_nonkeyexchange_msg(*run.link, deadline - Clock::now());
        if (!message || message->has_punch_hole_response() || message->has_relay_response()) co_return message;
        if (!message->has_ice_candidate()) {
            LOG_ERROR("Unexpected protobuf msg received: member {}", std::to_underlying(message->union_case()));
        } else if (run.kit.webrtc()) {
            run.kit.webrtc()->keep_early_candidate(message->ice_candidate());
        }
    }
    co_return std::nullopt;
}

Task<Result<RendezvousMessage>> ask(Introduction& run, RendezvousMessage request) {
    for (int attempt = 1; attempt <= PUNCH_ATTEMPTS; ++attempt) {
        LOG_INFO("#{} {} punch attempt with {}, id: {}", attempt, run.punch_label, run.local_addr, run.request.peer);
        CO_TRY(co_await run.link->send(request));
        if (auto answer = co_await await_answer(run, Clock::now() + attempt * ATTEMPT_STEP)) co_return *answer;
    }
    co_return fail(NO_ANSWER);
}

Result<> check_response(const PunchHoleResponse& response) {
    if (!response.socket_addr().empty()) {
        return vadro_common::AddrMangle::decode(response.socket_addr()).port == 0 ? fail(NO_ANSWER) : ok();
    }
    if (!response.other_failure().empty()) return fail(response.other_failure());
    switch (response.failure()) {
        case PunchHoleResponse::ID_NOT_EXIST: return fail("ID does not exist");
        case PunchHoleResponse::OFFLINE: return fail("Remote desktop is offline");
        case PunchHoleResponse::KEY_MISMATCH: return fail("Key mismatch");
        case PunchHoleResponse::KEY_OVERUSE: return fail("Key overuse");
        default: return fail("other punch hole failure");
    }
}

}  // namespace

Task<vadro::NatType> own_nat_type() {
    co_return rendezvous::nat_type_of(co_await ipc::get_nat_type(NAT_TYPE_LIMIT));
}

Task<Result<Introduction>> ask_for_introduction(RendezvousChoice choice, std::shared_ptr<Interface> session,
                                                PunchKit kit) {
    Introduction run{.request = choice.request, .session = std::move(session), .kit = std::move(kit)};
    const Instant started = Clock::now();
    CO_TRY(co_await dial_any(run, choice));
    const Duration dial_time = Clock::now() - started;
    LOG_DEBUG("TCP connection establishment time used: {}ms", rt::to_millis(dial_time));

    auto request = CO_TRY(co_await prepare_request(run, dial_time));
    run.answer = CO_TRY(co_await ask(run, std::move(request)));
    if (run.answer.has_punch_hole_response()) CO_TRY(check_response(run.answer.punch_hole_response()));
    run.punch_time = Clock::now() - started;
    co_return run;
}

}  // namespace kelvoran::client
