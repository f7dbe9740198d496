// How a peer connection is to be made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rtc/sdp/description.h"

namespace rtc {

struct IceServer {
    /// Each is a scheme ("stun" or "turn"), a colon, a host and optionally a colon and a port.
    std::vector<std::string> urls;
    std::string username;
    std::string credential;

    bool operator==(const IceServer&) const = default;
};

/// What the ICE layer makes of one of an `IceServer`'s URLs. It speaks STUN and TURN over plain UDP only, so it leaves
/// out "stuns:" and "turns:" and any other scheme.
enum class IceUrlUse { None, Stun, Turn };
IceUrlUse ice_url_use(std::string_view url);

struct IceConfig {
    /// Every TURN server is used, but of the STUN servers only the first whose name resolves.
    std::vector<IceServer> servers;
    bool relay_only = false;
    /// No candidate is gathered until the servers' names have resolved, or this time has passed.
    Duration resolve_limit = 1s;
};

/// Video flows one way: the offering side receives it and the answering side sends it.
struct VideoConfig {
    /// What the offering side can receive, by preference. The answering side names what it will send, if anything.
    std::vector<VideoFormat> formats;
    /// The one header extension, which describes a frame on its first packet.
    std::string extension_uri;
    std::string stream_id;
    std::string track_id;
};

/// How long the peer may be silent.
struct Patience {
    Duration disconnected = 5s;
    Duration failed = 30s;
};

struct Config {
    IceConfig ice;
    std::optional<VideoConfig> video;
    Patience patience;
};

}  // namespace rtc
