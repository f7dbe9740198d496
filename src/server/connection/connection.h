// The life of one connection, from the login challenge to the close.
#pragma once

#include <cstdint>

#include "server/admission.h"
#include "server/handshake.h"

namespace kelvoran::server {

/// Serves a stream whose handshake is done. When it ends, the connection has left no trace.
Task<> run_connection(std::int32_t id, ServerPtr server, vadro_common::Stream stream, Arrival arrival,
                      UnauthorizedID unauthorized);

}  // namespace kelvoran::server
