#include "rendezvous/answers/webrtc.h"

#include <map>

#include "common/server_link.h"
#include "rendezvous/answers/limits.h"
#include "rt/guarded.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
namespace webrtc = vadro_common::webrtc;
using vadro::RendezvousMessage;
using vadro_common::LogThrottle;
using vadro_common::Stream;
using webrtc::WebRTCStream;

constexpr int SEND_ATTEMPTS = 2;

/// An answerer has one until its connection is up, or has been closed.
constinit SlotPool ANSWERER_SLOTS{16};
using AnswererSlot = SlotPool::Slot;

/// Leads the controller's candidates to a connection, for as long as it lives. The connection takes them without
/// waiting, ignores repeats and limits their number, so no queue is needed in between.
class IceRoute {
public:
    /// Replaces any earlier route under the same session key.
    explicit IceRoute(WebRTCStream connection) : connection_(std::move(connection)) {
        (*routes().lock())[connection_.key()] = this;
    }

    IceRoute(const IceRoute&) = delete;

    ~IceRoute() {
        std::erase_if(*routes().lock(), [this](const auto& entry) { return entry.second == this; });
    }

    static std::optional<WebRTCStream> find(const std::string& session_key) {
        const auto all = routes().lock();
        const auto found = all->find(session_key);
        return found == all->end() ? std::nullopt : std::optional(found->second->connection_);
    }

private:
    using Routes = rt::Guarded<std::map<std::string, const IceRoute*>>;

    static Routes& routes() {
        static Routes& instance = *new Routes;
        return instance;
    }

    const WebRTCStream connection_;
};

/// Candidates tell the host's addresses, so they go on a sealed link or not at all.
Task<std::optional<Stream>> open_candidate_link(std::string host) {
    auto link = co_await dial_server(std::move(host));
    if (!link) {
        LOG_WARN("failed to connect for WebRTC ICE candidate: {}", link.error());
        co_return std::nullopt;
    }
    if (const auto secured = co_await secure_tcp(*link, get_key(), Secrecy::Required); !secured) {
        LOG_WARN("failed to secure the WebRTC ICE candidate connection: {}", secured.error());
        co_return std::nullopt;
    }
    co_return std::move(*link);
}

Task<> send_local_candidates(Caller caller, std::string session_key, rt::Receiver<std::string> candidates) {
    RendezvousMessage message;
    message.mutable_ice_candidate()->set_socket_addr(caller.socket_addr);
    message.mutable_ice_candidate()->set_session_key(std::move(session_key));

    std::optional<Stream> link;
    while (auto candidate = co_await candidates.recv()) {
        message.mutable_ice_candidate()->set_candidate(std::move(*candidate));
        for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
            if (!link) link = co_await open_candidate_link(caller.mediator.host);
            if (!link) break;
            const auto sent = co_await link->send(message);
            if (sent) break;
            LOG_DEBUG("WebRTC ICE candidate send failed, reconnecting: {}", sent.error());
            link.reset();
        }
    }
}

Task<Result<>> serve(const Caller& caller, const WebRTCStream& connection) {
    auto stream = CO_TRY(connection.into_stream());
    co_return co_await caller.serve(std::move(stream));
}

Task<> await_and_serve(Caller caller, WebRTCStream connection, std::unique_ptr<IceRoute> route, AnswererSlot slot) {
    const auto connected = co_await connection.wait_connected(CONNECT_TIMEOUT);
    route.reset();
    if (!connected) {
        if (caller.has_been_reached()) {
            LOG_INFO("webrtc wait_connected failed, as the controller came another way: {}", connected.error());
        } else {
            LOG_WARN("webrtc wait_connected failed: {}", connected.error());
        }
        co_return connection.close_detached_with(std::move(slot));
    }

    slot.reset();
    if (const auto served = co_await serve(caller, connection); !served) {
        LOG_WARN("failed to create WebRTC server connection: {}", served.error());
    }
}

}  // namespace

std::string spawn_webrtc_answerer(const Caller& caller, const vadro::PunchHole& request) {
    const std::string& offer = request.webrtc_sdp_offer();
    if (offer.empty() || config::Config::get_network_type() == config::NetworkKind::Proxied) return {};
    // A controller also forces the relay merely because it uses WebSocket. Its offer tells which it is.
    const bool relay_only = request.force_relay() && webrtc::is_relay_only_offer(offer);
    if (relay_only && !webrtc::has_turn_server()) return {};

    AnswererSlot slot = ANSWERER_SLOTS.try_take();
    if (!slot) {
        LOG_THROTTLED(WARN, 60s, "declined a WebRTC offer: {} answerers already in flight", ANSWERER_SLOTS.limit());
        return {};
    }
    const auto connection = WebRTCStream::create(offer, CONNECT_TIMEOUT, relay_only);
    if (!connection) {
        LOG_WARN("failed to create WebRTC answer: {}", connection.error());
        return {};
    }

    if (!connection->is_repeat()) {
        rt::spawn(send_local_candidates(caller, connection->key(), connection->take_local_candidates()));
        rt::spawn(await_and_serve(caller, *connection, std::make_unique<IceRoute>(*connection), std::move(slot)));
    }
    return connection->local_endpoint();
}

void route_ice_candidate(const vadro::IceCandidate& candidate) {
    static constinit LogThrottle strays{60s};
    static constinit LogThrottle failures{60s};

    const auto connection = IceRoute::find(candidate.session_key());
    if (!connection) {
        if (const auto count = strays.due()) {
            LOG_DEBUG("dropped {} ICE candidate(s) for unknown WebRTC session key, last: {}", *count,
                      candidate.session_key());
        }
    } else if (const auto added = connection->add_remote_ice_candidate(candidate.candidate()); !added) {
        if (const auto count = failures.due()) {
            LOG_WARN("failed to add {} remote WebRTC ICE candidate(s), last: {}", *count, added.error());
        }
    }
}

}  // namespace kelvoran::rendezvous
