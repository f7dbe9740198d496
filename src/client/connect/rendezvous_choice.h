// Which rendezvous server to ask for a peer, and which ways to the peer the user's options leave open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/connect/client.h"

namespace kelvoran::client {

struct RendezvousChoice {
    /// For a peer on another server: its real id, that server's key, and no token, which is for our server alone.
    ConnectRequest request;
    std::string server{};
    /// To try in order when `server` can't be reached.
    std::vector<std::string> other_servers{};
    /// False when the server last known to be the fastest is no longer among those configured.
    bool contained = true;
};

/// Prefers the server that the running host has measured as the fastest.
Task<RendezvousChoice> choose_rendezvous(ConnectRequest request, std::optional<AltServer> alt_server);

/// The TCP punch can be switched off only while another punched transport stays on.
bool tcp_punch_allowed();

/// How long a relayed connection is held back in case a direct one follows.
std::chrono::milliseconds relay_fallback_delay();

}  // namespace kelvoran::client
