// One connection of a session, from the first dial to its end.
#pragma once

#include <memory>

#include "client/session.h"

namespace kelvoran::client {

/// Connects, checks what kind of link it got, and serves it. Whatever goes wrong has been shown to the user by the time
/// this ends.
Task<> io_loop(std::shared_ptr<Session> session, Round round);

}  // namespace kelvoran::client
