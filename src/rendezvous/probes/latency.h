// Chooses among several configured rendezvous servers: the one that accepts a connection soonest is used from then on.
#pragma once

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// Dials them all at once. With fewer than two it does nothing.
Task<> measure_rendezvous_servers();

/// Starts that in the background.
void test_rendezvous_server();

/// The same, but in the host's process if there is one, since controllers ask the host which server to use.
void refresh_rendezvous_server();

}  // namespace kelvoran::rendezvous
