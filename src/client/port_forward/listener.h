// One forwarded port.
#pragma once

#include "client/session.h"

namespace kelvoran::client::port_forward {

/// Listens on the loopback address until it is cancelled, and fails only if it can't. With `target.multiplex`, and a
/// host that agrees, all local connections share one login; otherwise each has its own. `commands` brings the user's
/// answers to what a login asks.
Task<Result<>> listen(std::shared_ptr<Session> session, int local_port, vadro::PortForward target,
                      rt::Receiver<Data>& commands);

}  // namespace kelvoran::client::port_forward
