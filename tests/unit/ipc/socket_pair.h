// The two ends of a local channel, without a listener.
#pragma once

#include <sys/socket.h>

#include "ipc/connection.h"
#include "support/support.h"

namespace kelvoran::ipc {

inline std::pair<rt::Fd, rt::Fd> socket_pair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {rt::Fd(ends[0]), rt::Fd(ends[1])};
}

/// The next message with its block, which must come.
inline Data receive(ConnectionTmpl& connection) {
    Data data = support::must(rt::block_on(connection.next_timeout(30s))).value();
    support::must(rt::block_on(connection.receive_block(data)));
    return data;
}

}  // namespace kelvoran::ipc
