#include "client/connect/ice_bridge.h"

#include <deque>

#include "rt/timer.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

using vadro::RendezvousMessage;
using vadro_common::Received;
using vadro_common::Stream;
using vadro_common::webrtc::WebRTCStream;

constexpr auto SEND_LIMIT = 3s;
/// Each candidate goes twice, since the server may pass it on to the host over UDP.
constexpr auto RESEND_DELAY = 400ms;

/// Each handler tells whether the bridge goes on.
class IceBridge {
public:
    IceBridge(Stream link, WebRTCStream connection, std::string peer)
        : link_(std::move(link)), connection_(std::move(connection)), peer_(std::move(peer)) {}

    Task<> run() {
        auto gathered = connection_.take_local_candidates();
        for (bool running = true; running;) {
            auto resend_due = resends_.empty() ? rt::Deadline() : rt::Deadline(resends_.front().due);
            running = co_await rt::select(
                rt::on(gathered, [this](std::optional<std::string> text) { return on_gathered(std::move(text)); })
                    .when(!gathered.is_finished()),
                rt::on(resend_due, [this] { return resend_oldest(); }),
                rt::on(link_, [this](const Received& received) { return on_received(received); }));
        }
    }

private:
    struct Resend {
        Instant due;
        std::string candidate;
    };

    Task<bool> on_gathered(std::optional<std::string> candidate) {
        if (!candidate) co_return true;
        resends_.push_back({Clock::now() + RESEND_DELAY, *candidate});
        co_return co_await send(std::move(*candidate), "send");
    }

    Task<bool> resend_oldest() {
        std::string candidate = std::move(resends_.front().candidate);
        resends_.pop_front();
        return send(std::move(candidate), "re-send");
    }

    Task<bool> send(std::string text, std::string_view verb) {
        RendezvousMessage message;
        vadro::IceCandidate& candidate = *message.mutable_ice_candidate();
        candidate.set_id(peer_);
        candidate.set_session_key(connection_.key());
        candidate.set_candidate(std::move(text));

        const auto sent = co_await rt::timeout(SEND_LIMIT, link_.send(message));
        if (sent) co_return true;
        if (sent.error().is_elapsed()) {
            LOG_WARN("WebRTC ICE candidate {} timed out", verb);
        } else {
            LOG_WARN("failed to {} WebRTC ICE candidate: {}", verb, sent.error());
        }
        co_return false;
    }

    bool on_received(const Received& received) const {
        if (!received) LOG_DEBUG("WebRTC ICE bridge socket read ended: {}", received.error());
        if (!received || !*received) return false;
        const auto message = vadro_common::parse_from_bytes<RendezvousMessage>(**received);
        if (message && is_candidate_for(connection_, message->ice_candidate())) add(message->ice_candidate());
        return true;
    }

    void add(const vadro::IceCandidate& candidate) const {
        static constinit vadro_common::LogThrottle failures{60s};
        const auto added = connection_.add_remote_ice_candidate(candidate.candidate());
        if (const auto count = added ? std::nullopt : failures.due()) {
            LOG_WARN("failed to add {} WebRTC ICE candidate(s), last: {}", *count, added.error());
        }
    }

    Stream link_;
    const WebRTCStream connection_;
    const std::string peer_;
    std::deque<Resend> resends_;
};

}  // namespace

Task<> run_ice_bridge(Stream link, WebRTCStream connection, std::string peer) {
    IceBridge bridge(std::move(link), std::move(connection), std::move(peer));
    co_await bridge.run();
}

bool is_candidate_for(const WebRTCStream& connection, const vadro::IceCandidate& candidate) {
    return candidate.session_key() == connection.key() && !candidate.candidate().empty();
}

}  // namespace kelvoran::client
