// A link to a host that is ready for the login, and what the session needs to know about it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vadro_common/net/stream.h"

namespace kelvoran::client {

/// What a transport over UDP can tell about its peer, where no socket error would say that it has gone.
struct Liveness {
    struct WebRtc {
        std::uint64_t received_bytes = 0;
        bool disconnected = false;
    };

    std::optional<WebRtc> webrtc{};
    std::optional<Instant> last_kcp_packet{};
};

struct Connection {
    vadro_common::Stream stream;
    /// No relay lies between the two machines.
    bool direct = false;
    /// "TCP", "UDP", "IPv6", "WebRTC", "WebRTC/IPv6", "Relay" or "WebSocket".
    std::string transport{};
    /// The host's long-term key, when the rendezvous server has vouched for it.
    std::optional<Bytes> peer_pk{};
    /// Set by KCP and WebRTC. It lives as long as the stream, so it may own what the stream runs on.
    std::function<Liveness()> liveness{};
};

/// One way to the host that has come up, before the handshake.
using TransportCandidate = Connection;

struct ConnectOutcome {
    Connection connection;
    /// Not 0 when `rendezvous_server` wants a health-check link for as long as the session runs.
    std::int32_t feedback = 0;
    std::string rendezvous_server{};
    /// The token that this server was shown: none if it is not the user's own.
    std::string token{};
    /// Direct transports were tried, so `connection.direct` says whether they work with this peer.
    bool count_direct_failure = false;
};

}  // namespace kelvoran::client
