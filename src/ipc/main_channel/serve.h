// Serving a channel with the host's request handler.
#pragma once

#include <string>

#include "ipc/listener.h"
#include "ipc/main_channel/host_hooks.h"

namespace kelvoran::ipc {

/// Serves `postfix`, normally `MAIN_CHANNEL`, for the life of the process. Returns only when it cannot listen.
Task<Error> start(std::string postfix, HostHooks hooks);

/// Never returns. Every connection gets a task on the caller's strand, and its requests are served in order. On a
/// protected channel only this program, run by root or by the console user, is admitted.
Task<> start_with_listener(Listener listener, std::string postfix, HostHooks hooks);

}  // namespace kelvoran::ipc
