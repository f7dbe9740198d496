// The host's local request service: other processes read its state and change its settings here.
#pragma once

#include "ipc/connection.h"
#include "ipc/main_channel/host_hooks.h"

namespace kelvoran::ipc {

/// Serves one request, with at most one reply. A message that is no request is dropped. `Data::Close` ends the process.
Task<> handle(Data request, ConnectionTmpl& connection, const HostHooks& hooks);

}  // namespace kelvoran::ipc
