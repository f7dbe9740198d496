// Keeps the host reachable for the life of the process.
#pragma once

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// Creates the host's registry and every way in, then runs one cycle of registrations after another. It never ends,
/// except on a device that takes no connections at all.
Task<> start_all();

/// Ends the present cycle early, so that changed settings take effect. From any thread.
void restart();

}  // namespace kelvoran::rendezvous
