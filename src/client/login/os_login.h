// Unlocks the remote machine with the password that the user has stored for it.
#pragma once

#include <memory>

#include "client/interface.h"

namespace kelvoran::client {

/// Starts the unlocking in the background, if the peer's settings ask for it. No answer is expected.
void start_os_login(std::shared_ptr<Interface> session, const vadro::PeerInfo& peer);

}  // namespace kelvoran::client
