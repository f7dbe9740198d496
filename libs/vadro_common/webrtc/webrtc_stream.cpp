#include "vadro_common/webrtc/webrtc_stream.h"

#include <algorithm>
#include <map>

#include "vadro_common/config/config.h"
#include "vadro_common/net/stream.h"
#include "vadro_common/webrtc/channel_transport.h"
#include "vadro_common/webrtc/ice_servers.h"

namespace vadro_common::webrtc {
namespace {

/// The answering sessions by their keys, since an offer that travels over UDP is repeated until it is answered. An
/// offering session needs no entry: its key is new every time.
using Sessions = std::map<std::string, std::weak_ptr<Session>>;

rt::Guarded<Sessions>& answering_sessions() {
    static auto& sessions = *new rt::Guarded<Sessions>;
    return sessions;
}

bool is_reusable(const Session& session, bool relay_only) {
    const auto outcome = session.outcome();
    return session.settings().relay_only == relay_only && !session.disconnected && (!outcome || *outcome);
}

Result<SessionDescription> read_as(std::string_view type, std::string_view json) {
    SessionDescription description = TRY(parse_session_description(json));
    if (description.type != type) return fail("the WebRTC endpoint holds no {}", type);
    return description;
}

Task<Result<>> wait_for_connect_result(std::shared_ptr<Session> session) {
    co_await session->settled().wait();
    co_return *session->outcome();
}

Task<Result<>> wait_at_most(Duration limit, Task<Result<>> wait) {
    auto result = co_await rt::timeout(limit, std::move(wait));
    if (!result && result.error().is_elapsed()) co_return fail("WebRTC wait_connected timeout");
    co_return result;
}

}  // namespace

Result<WebRTCStream> WebRTCStream::create(std::string_view endpoint, Duration timeout, bool relay_only) {
    LOG_DEBUG("New webrtc stream (remote endpoint: {} bytes)", endpoint.size());
    const Session::Settings settings{.timeout = timeout, .relay_only = relay_only};
    const std::string json = endpoint.empty() ? "" : TRY(get_remote_offer(endpoint));
    if (json.empty()) return WebRTCStream(TRY(Session::start(std::nullopt, settings)), false);

    const SessionDescription offer = TRY(read_as("offer", json));
    const std::string key = TRY(get_key_for_sdp(offer.sdp));

    const auto sessions = answering_sessions().lock();
    std::erase_if(*sessions, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<Session>& entry = (*sessions)[key];
    if (auto cached = entry.lock()) {
        if (is_reusable(*cached, relay_only)) {
            LOG_DEBUG("Start webrtc with cached peer");
            return WebRTCStream(std::move(cached), true);
        }
        LOG_DEBUG("Ignoring cached webrtc peer (relay_only {}, wanted {})", cached->settings().relay_only, relay_only);
    }
    auto session = TRY(Session::start(offer, settings));
    entry = session;
    return WebRTCStream(std::move(session), false);
}

const WebRTCStream* WebRTCStream::of(const Stream& stream) {
    const auto* const transport = stream.transport_as<ChannelTransport>();
    return transport ? &transport->handle() : nullptr;
}

const std::string& WebRTCStream::key() const {
    return session_->key();
}

const std::string& WebRTCStream::local_endpoint() const {
    return session_->local_endpoint();
}

rt::Receiver<std::string> WebRTCStream::take_local_candidates() const {
    return session_->take_local_candidates();
}

Result<> WebRTCStream::set_remote_endpoint(std::string_view endpoint) const {
    const std::string json = TRY(get_remote_offer(endpoint));
    LOG_DEBUG("WebRTC set remote sdp ({} bytes)", json.size());
    return session_->peer().accept_answer(TRY(read_as("answer", json)).sdp);
}

Result<> WebRTCStream::add_remote_ice_candidate(std::string_view text) const {
    if (text.empty()) return ok();
    return session_->peer().add_remote_candidate(TRY(parse_candidate_text(text)));
}

Task<Result<>> WebRTCStream::wait_connected(Duration limit) const {
    auto wait = wait_for_connect_result(session_);
    return limit == Duration::zero() ? std::move(wait) : wait_at_most(limit, std::move(wait));
}

Result<Stream> WebRTCStream::into_stream() const {
    if (session_->served.exchange(true)) return fail("the WebRTC connection is already in use");
    return Stream(std::make_unique<ChannelTransport>(*this, *session_), SocketAddr{});
}

Result<std::string> WebRTCStream::get_key_for_peer(bool local) const {
    if (local) return session_->peer().local_fingerprint();
    if (auto remote = session_->peer().remote_fingerprint()) return std::move(*remote);
    return fail("PeerConnection description is not set");
}

std::optional<rtc::CandidatePair> WebRTCStream::selected_pair() const {
    return session_->peer().selected_pair();
}

std::optional<bool> WebRTCStream::is_relayed() const {
    if (session_->settings().relay_only) return true;
    return selected_pair().transform(&rtc::CandidatePair::is_relayed);
}

uint64_t WebRTCStream::received_bytes() const {
    return session_->received_bytes;
}

bool WebRTCStream::is_disconnected() const {
    return session_->disconnected;
}

void WebRTCStream::close_then(rt::Work done) const {
    session_->close(std::move(done));
}

bool has_turn_server() {
    // Only a relay that the ICE layer will use: with none, a relay-only leg gathers nothing and only waits.
    return std::ranges::any_of(
        parse_ice_servers(config::Config::get_option(config::keys::ICE_SERVERS)), [](const rtc::IceServer& server) {
            return std::ranges::any_of(server.urls,
                                       [](const auto& url) { return rtc::ice_url_use(url) == rtc::IceUrlUse::Turn; });
        });
}

bool is_relay_only_offer(std::string_view endpoint) {
    const auto offer = parse_session_description(get_remote_offer(endpoint).value_or(""));
    return !offer || offer->relay_only;
}

}  // namespace vadro_common::webrtc
