// Keeps the identity and the settings in step with the copy of a privileged service, where one runs as root: the host
// starts from that copy, and hands it every later change.
#pragma once

#include "server/start.h"

namespace kelvoran::server {

/// Starts the sync in the background. The host-service process also waits a moment for the first, so that it doesn't
/// register under an identity that is about to be replaced.
Task<> wait_initial_config_sync(HostParts parts);

}  // namespace kelvoran::server
