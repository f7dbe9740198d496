#include "vadro_common/webrtc/session.h"

#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/webrtc/ice_servers.h"

namespace vadro_common::webrtc {
namespace {

constexpr size_t ENDPOINT_BUDGET = 1024;

}  // namespace

Result<std::shared_ptr<Session>> Session::start(const std::optional<SessionDescription>& offer, Settings settings) {
    rtc::Config config{.ice = {.servers = parse_ice_servers(config::Config::get_option(config::keys::ICE_SERVERS)),
                               .relay_only = settings.relay_only}};
    auto events = rt::unbounded_channel<rtc::Event>();
    auto candidates = rt::unbounded_channel<std::string>();

    auto session = std::make_shared<Session>();
    session->settings_ = settings;
    session->local_candidates_.replace(std::move(candidates.receiver));
    if (offer) {
        session->peer_ = TRY(rtc::PeerConnection::answer(std::move(config), offer->sdp, std::move(events.sender)));
        session->key_ = *session->peer_->remote_fingerprint();
    } else {
        session->peer_ = TRY(rtc::PeerConnection::offer(std::move(config), std::move(events.sender)));
        session->key_ = session->peer_->local_fingerprint();
        session->bootstrap_ = session->peer_->open_channel("bootstrap");
    }
    LOG_DEBUG("Start webrtc with {} key: {}", offer ? "remote" : "local", session->key_);

    session->local_endpoint_ = trickle_endpoint({.type = offer ? "answer" : "offer",
                                                 .sdp = session->peer_->local_description(),
                                                 .relay_only = settings.relay_only});
    if (session->local_endpoint_.size() > ENDPOINT_BUDGET) {
        LOG_WARN(
            "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never receive it",
            session->local_endpoint_.size(), ENDPOINT_BUDGET);
    }

    rt::spawn(follow(session, std::move(events.receiver), std::move(candidates.sender)));
    return session;
}

Task<> Session::follow(std::weak_ptr<Session> weak, rt::Receiver<rtc::Event> events,
                       rt::Sender<std::string> candidates) {
    while (const auto event = co_await events.recv()) {
        const auto session = weak.lock();
        if (!session) break;
        std::visit(Overloaded{[&](rtc::State state) { session->on_state(state); },
                              [&](const rtc::Candidate& candidate) { candidates.send(candidate_text(candidate)); },
                              [&](rtc::GatheringDone) { candidates = {}; },
                              [&](const rtc::ChannelOpened& opened) { session->on_channel(opened.channel); },
                              [](const auto& /*video*/) {}},
                   *event);
    }
}

void Session::on_state(rtc::State state) {
    LOG_DEBUG("WebRTC session peer connection state: {}", rtc::name_of(state));
    if (state == rtc::State::Disconnected) disconnected = true;
    if (state == rtc::State::Connected) disconnected = false;
    if (state == rtc::State::Failed || state == rtc::State::Closed) mark_ended(state);
}

void Session::on_channel(const std::shared_ptr<rtc::DataChannel>& opened) {
    // The label is the peer's, who has not logged in: it is quoted, cut short and not repeated without end.
    const std::string_view label = std::string_view(opened->label()).substr(0, 64);
    if (!opened->is_reliable()) {
        LOG_THROTTLED(WARN, 1s, "Rejecting WebRTC data channel {:?}: not ordered and fully reliable", label);
        opened->close();
    } else if (channel() || (bootstrap_ && opened != bootstrap_)) {
        LOG_THROTTLED(WARN, 1s, "Ignoring extra WebRTC data channel {:?}", label);
        opened->close();
    } else {
        LOG_DEBUG("Data channel {:?} ready", label);
        progress_.lock()->channel = opened;
        settled_.set();
    }
}

void Session::mark_ended(rtc::State state) {
    if (const auto progress = progress_.lock(); !progress->end) progress->end = state;
    settled_.set();
}

Attempt<> Session::outcome() const {
    const auto progress = progress_.lock();
    if (progress->end) return fail("WebRTC connection closed: {}", rtc::name_of(*progress->end));
    if (progress->channel) return ok();
    return std::nullopt;
}

void Session::close(rt::Work done) {
    mark_ended(rtc::State::Closed);
    peer_->close(std::move(done));
}

}  // namespace vadro_common::webrtc
