// Collects the processes that the host starts and doesn't wait for, which would otherwise linger as zombies.
#pragma once

#include "platform/process.h"

namespace kelvoran::server {

/// Returns at once.
void reap_when_done(platform::ChildProcess child);

}  // namespace kelvoran::server
