// Opening a WebSocket to a rendezvous or relay server.
#pragma once

#include <string>

#include "vadro_common/net/stream.h"

namespace vadro_common {

/// Connects to a "ws://" or "wss://" URL, through the proxy if one is set, trying the ways of speaking TLS in turn.
/// `limit` applies to each attempt, and becomes the stream's send time-out. Running out of it ends the attempts.
Task<Result<Stream>> connect_websocket(std::string url, Duration limit);

}  // namespace vadro_common
