// Makes this process the host, or a follower of the process that is.
#pragma once

#include <functional>
#include <memory>

#include "ipc/main_channel/host_hooks.h"
#include "rt/prelude.h"

namespace kelvoran::server {

/// What start-up needs of the parts that are built on top of the host.
struct HostParts {
    /// Those for connections and the desktop are filled in by `start_server`.
    ipc::HostHooks hooks{};
    /// Makes the host reachable and keeps it so. It never ends.
    std::function<Task<>()> stay_reachable{};
    /// Gives a guard to hold while the identity is replaced, so that a new key gets registered.
    std::function<std::shared_ptr<void>()> check_if_resend_pk = [] { return nullptr; };
};

/// Starts the host for the life of the process and returns at once. If another process holds the main channel, and so
/// is the host already, this one exits.
void start_server(HostParts parts);

/// Takes over the settings of the process that is the host. While there is none it starts one here or, given no
/// `fallback`, keeps looking. Returns at once.
void follow_server(std::optional<HostParts> fallback);

}  // namespace kelvoran::server
