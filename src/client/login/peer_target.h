// What the user typed to name a peer: an id or address, perhaps with a relay suffix and a server of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvoran::client {

/// The server name that stands for the built-in public rendezvous server.
inline constexpr std::string_view PUBLIC_SERVER = "public";

/// A peer that is registered with another rendezvous server than ours.
struct AltServer {
    std::string real_id;
    std::string server;
    std::string key;

    bool operator==(const AltServer&) const = default;
};

struct PeerTarget {
    /// Names the peer's settings file: the id alone, or "id@server".
    std::string id;
    std::optional<AltServer> alt_server;
    bool relay_requested = false;

    /// Reads `id[/r][@server[?key=KEY]]`. The server "public" always gets `public_server_key`.
    static PeerTarget parse(std::string_view text, std::string_view public_server_key);

    bool operator==(const PeerTarget&) const = default;
};

}  // namespace kelvoran::client
