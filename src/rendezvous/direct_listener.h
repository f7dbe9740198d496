// Accepts controllers that dial this host's address, without any rendezvous server.
#pragma once

#include "rt/prelude.h"
#include "server/server.h"

namespace kelvoran::rendezvous {

/// Listens while the options ask for it, and follows their changes within a second. It never ends.
/// These controllers have no server to vouch for the host's key, so their connections are not sealed.
Task<> direct_server(server::ServerPtr server);

/// Whether that listener is open now. From any thread.
bool is_listening_directly();

}  // namespace kelvoran::rendezvous
