// The processes that the host starts and doesn't wait for.
#pragma once

#include "ipc/connection.h"
#include "platform/process.h"

namespace kelvoran::server {

/// Keeps the process from lingering as a zombie. Returns at once.
void reap_when_done(platform::ChildProcess child);

/// Dials a local channel. If nobody answers, starts this program again with `argument` and gives it a while to listen.
Task<Result<ipc::ConnectionTmpl>> reach_helper(std::string channel, std::string argument);

}  // namespace kelvoran::server
