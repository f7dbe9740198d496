// The ways to a host, besides TCP, that must be prepared before the rendezvous server is asked: the request has to say
// where each of them waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/connect/connection.h"
#include "client/connect/race.h"
#include "client/connect/webrtc_offer.h"
#include "client/interface.h"
#include "rendezvous/probes/ipv6.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::client {

/// The ways to a host that are about to race.
struct Contenders {
    /// WebRTC, which is given a head start over a relay.
    std::optional<RaceLeg<TransportCandidate>> preferred{};
    std::vector<RaceLeg<TransportCandidate>> others{};

    Task<Result<TransportCandidate>> race() &&;
};

/// A default kit is empty, and leaves TCP and the relay.
class PunchKit {
public:
    /// With whatever the options allow and the network offers. What fails is left out.
    static Task<PunchKit> prepare(std::string rendezvous_server, const Interface& session);

    /// Whether a request with this kit makes the host leave TCP untried.
    bool displaces_tcp() const { return udp_ || webrtc_; }

    /// Unlike the sockets, it needs the link to the rendezvous server until it has connected.
    std::optional<WebRtcOffer>& webrtc() { return webrtc_; }

    /// Writes the kit's ways into `request`. It waits until `deadline` to learn the UDP socket's public port.
    Task<> offer(vadro::PunchHoleRequest& request, Instant deadline);

    /// Turns the sockets to where the host says that it waits, and drops those that it has not taken up.
    void aim(std::optional<SocketAddr> udp_peer, ByteView socket_addr_v6);

    /// Starts every socket's way that is left, each with `limit` to come up.
    void enter(Contenders& contenders, Duration limit);

private:
    Task<Result<>> open_udp(std::string rendezvous_server);

    std::shared_ptr<vadro_common::FramedSocket> udp_;
    rt::Job<std::uint16_t> udp_port_probe_;
    std::optional<rendezvous::Ipv6Socket> ipv6_;
    std::optional<WebRtcOffer> webrtc_;
};

}  // namespace kelvoran::client
