// A peer stream through the HTTP/2 relay, which passes firewalls that allow nothing but TLS.
#pragma once

#include "transport/relay/service.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::relay_h2 {

/// Gives nothing, and logs why, if the relay refuses or takes more than three seconds. The options that say whom to
/// trust are read at the first call, for the life of the process.
Task<std::optional<vadro_common::Stream>> open(std::string relay_host, relay::Ticket ticket);

}  // namespace kelvoran::relay_h2
