// Where the rendezvous and relay servers are found by WebSocket.
#pragma once

#include <string>
#include <string_view>

namespace vadro_common {

/// Whether `target` is a "ws://" or "wss://" URL.
bool is_ws_endpoint(std::string_view target);

/// While WebSocket is switched on, the URL that stands for the server at "host:port". Otherwise `target` itself.
std::string check_ws(std::string_view target);

}  // namespace vadro_common
