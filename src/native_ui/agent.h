// What the other exports need of the host that `zq_agent_start` runs.
#pragma once

#include "ipc/main_channel/host_hooks.h"

namespace kelvoran::native_ui {

/// How a change of settings reaches the parts that must restart for it. Harmless while the host has not started.
ipc::HostHooks host_hooks();

}  // namespace kelvoran::native_ui
