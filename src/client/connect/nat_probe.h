// Finds out under which port the rendezvous server sees a UDP socket, so that the host can be told where to punch.
#pragma once

#include <cstdint>
#include <memory>

#include "vadro_common/net/udp.h"

namespace kelvoran::client {

/// Asks until the server answers. Run it as an `rt::Job`, and drop that before anything else reads the socket.
Task<std::uint16_t> test_udp_uat(std::shared_ptr<vadro_common::FramedSocket> socket, SocketAddr server);

}  // namespace kelvoran::client
