// Routes everything that reaches an authorized connection to the collaborator whose business it is.
#pragma once

#include "server/connection/session.h"

namespace kelvoran::server {

/// A message of the peer. One that is outside the session's scope goes no further.
Task<> dispatch(Session& session, vadro::Message& message);

/// A command of the connection manager that concerns the session rather than the connection.
Task<> dispatch(Session& session, ipc::Data& command);

/// A message of a host service, on its way to the peer.
void forward(Session& session, const Outgoing& outgoing);

}  // namespace kelvoran::server
