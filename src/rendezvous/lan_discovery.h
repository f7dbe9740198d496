// Tells those who ask on the local network that this host is there.
#pragma once

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// Answers each "ping" with a "pong" while the options allow it. It ends only if its port can't be had.
Task<> answer_lan_discovery();

}  // namespace kelvoran::rendezvous
