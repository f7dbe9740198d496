#include "client/connect/webrtc_offer.h"

#include "client/connect/ice_bridge.h"
#include "common/server_link.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;
using vadro_common::LogThrottle;
using vadro_common::Stream;
using vadro_common::webrtc::WebRTCStream;

constexpr std::size_t MAX_EARLY_CANDIDATES = 64;

Task<Result<TransportCandidate>> connect(WebRTCStream connection, Stream link, std::string peer, Duration limit) {
    const rt::Job<> bridge(run_ice_bridge(std::move(link), connection, std::move(peer)));
    CO_TRY(co_await connection.wait_connected(limit));

    auto stream = CO_TRY(connection.into_stream());
    const auto liveness = [connection] {
        return Liveness{.webrtc = Liveness::WebRtc{connection.received_bytes(), connection.is_disconnected()}};
    };
    const auto pair = connection.selected_pair();
    co_return TransportCandidate{.stream = std::move(stream),
                                 .direct = connection.is_relayed() == false,
                                 .transport = pair && pair->remote.address.is_ipv6() ? "WebRTC/IPv6" : "WebRTC",
                                 .liveness = liveness};
}

}  // namespace

std::optional<WebRtcOffer> WebRtcOffer::make(bool policy_relay) {
    if (get_local_option(keys::ENABLE_WEBRTC) == "N" || Config::get_socks()) return std::nullopt;
    if (policy_relay && !vadro_common::webrtc::has_turn_server()) return std::nullopt;

    auto connection = WebRTCStream::create("", CONNECT_TIMEOUT, policy_relay);
    if (connection) return WebRtcOffer(std::move(*connection));
    LOG_WARN("webrtc offerer setup failed: {}", connection.error());
    return std::nullopt;
}

void WebRtcOffer::keep_early_candidate(const vadro::IceCandidate& candidate) {
    static constinit LogThrottle strays{60s};
    static constinit LogThrottle evictions{60s};
    if (!is_candidate_for(connection_, candidate)) {
        if (const auto count = strays.due()) {
            LOG_DEBUG("dropped {} ICE candidate(s) for unexpected WebRTC session key, last: {}", *count,
                      candidate.session_key());
        }
        return;
    }
    if (early_candidates_.size() == MAX_EARLY_CANDIDATES) {
        early_candidates_.pop_front();
        if (const auto count = evictions.due()) {
            LOG_WARN("WebRTC ICE pending buffer full ({}), evicted {} oldest", MAX_EARLY_CANDIDATES, *count);
        }
    }
    early_candidates_.push_back(candidate.candidate());
}

Result<> WebRtcOffer::accept_answer(std::string_view answer) {
    TRY(connection_.set_remote_endpoint(answer));
    for (const std::string& candidate : std::exchange(early_candidates_, {})) {
        if (const auto added = connection_.add_remote_ice_candidate(candidate); !added) {
            LOG_WARN("failed to add buffered WebRTC ICE candidate: {}", added.error());
        }
    }
    return ok();
}

RaceLeg<TransportCandidate> WebRtcOffer::into_leg(Stream link, std::string peer, Duration limit) && {
    return connect(std::move(connection_), std::move(link), std::move(peer), limit);
}

}  // namespace kelvoran::client
