// One end of a local channel: length-prefixed frames, each a `Data` message or raw bytes, over a Unix socket.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/channels.h"
#include "ipc/data.h"
#include "rt/owner.h"
#include "rt/select.h"

namespace kelvoran::ipc {

class FramedSocket;

/// A message; nothing for a frame that is not one, which is best skipped; or the error that ended the connection,
/// "reset by the peer" when it was closed.
using Received = Result<std::optional<Data>>;

/// Belongs to one task. It is a source of `Received` for `rt::select`, and an abandoned wait loses nothing.
class ConnectionTmpl {
public:
    /// Takes over a connected socket.
    explicit ConnectionTmpl(rt::Fd socket);
    ConnectionTmpl(ConnectionTmpl&&) noexcept;
    ConnectionTmpl& operator=(ConnectionTmpl&&) noexcept;
    ~ConnectionTmpl();

    /// Each send ends when the socket has taken every byte. The message is copied before the call returns.
    Task<Result<>> send(const Data& data);
    Task<Result<>> send_raw(ByteView bytes);

    Task<Received> next();
    /// Fails with `Error::elapsed()` when the time runs out, which leaves the connection usable.
    Task<Received> next_timeout(Duration limit);
    /// The next frame as it is. Every failure reads "reset by the peer".
    Task<Result<Bytes>> next_raw();

    // `FS::WriteBlock` and `Data::FileBlockFromCM` travel as two frames: the message without its `data`, then the data
    // as a raw frame. Both ends of the connection manager's channel pass every message through these two.

    /// Sends any message, as two frames if it is a file block.
    Task<Result<>> send_with_block(Data data);
    /// Completes a message that was just received: reads its `data` if it is a file block, else does nothing.
    Task<Result<>> receive_block(Data& data);

    /// Who is at the other end, as of when it connected or began to listen.
    std::optional<std::uint32_t> peer_uid() const;
    std::optional<std::int32_t> peer_pid() const;

    std::optional<Received> take();
    void watch(const rt::Waker& waker);

private:
    std::unique_ptr<FramedSocket> socket_;
};

/// Dials a channel of this user. Unless the channel is a protected one, its listener must run as this user or as root.
Task<Result<ConnectionTmpl>> connect(Duration limit, std::string postfix);

/// Dials a socket, whoever listens on it.
Task<Result<ConnectionTmpl>> connect_with_path(std::string path, Duration limit);

}  // namespace kelvoran::ipc
