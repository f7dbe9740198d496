// The listening end of a local channel.
#pragma once

#include <string>

#include "ipc/connection.h"
#include "vadro_common/net/polled_fd.h"

namespace kelvoran::ipc {

/// Dropping it closes the socket and leaves its file for the next listener to clear.
class Listener {
public:
    /// Takes over a listening socket.
    explicit Listener(rt::Fd socket) : socket_(std::move(socket)) {}

    /// An error is reported only after a short pause, so a caller may simply try again.
    Task<Result<ConnectionTmpl>> accept();

private:
    vadro_common::PolledFd socket_;
};

/// Listens on a channel, clearing what a dead process left there. Fails when the channel's folder belongs to another
/// user, and with "address in use" when a live process serves it.
Task<Result<Listener>> new_listener(std::string postfix);

}  // namespace kelvoran::ipc
