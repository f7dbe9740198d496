// A session that shows no picture, but makes local ports lead to services behind the host.
#pragma once

#include "client/session.h"

namespace kelvoran::client {

/// Serves the saved forwards and those that are added, until `Close`. Nothing is dialled before a port is used.
Task<> serve_port_forwards(std::shared_ptr<Session> session, Round& round);

}  // namespace kelvoran::client
