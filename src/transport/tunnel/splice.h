// A plain tunnel: after the login, the peer's stream carries the bytes of one TCP connection and nothing else.
#pragma once

#include "vadro_common/net/stream.h"

namespace kelvoran::tunnel {

/// Copies both ways, each at its own pace, until either side ends or both have been silent for an hour. Gives the
/// reason. Both streams are raw from then on.
Task<Error> splice(vadro_common::Stream& peer, vadro_common::Stream& socket);

}  // namespace kelvoran::tunnel
