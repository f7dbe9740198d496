// What the frame codec runs over: a reliable, ordered stream of bytes, such as a socket, TLS over another pipe, or a
// relay's stream. Implement this, hand it to `Stream::over`, and framing and sealing come with it.
#pragma once

#include <memory>
#include <span>

#include "vadro_common/net/polled_fd.h"

namespace vadro_common {

/// No member waits. They are never called at the same time, but may be from any thread. Destroying a pipe closes it.
class BytePipe {
public:
    virtual ~BytePipe() = default;

    /// Moves bytes that have arrived to `into`, which is not empty, and counts them. 0 is the end of the stream.
    virtual Attempt<std::size_t> read(std::span<char> into) = 0;

    /// Takes at least one byte from the front of `parts`, none of which is empty, and counts what it took. That must
    /// then go out with no further call. What it didn't take is offered again, first.
    virtual Attempt<std::size_t> write(std::span<const ByteView> parts) = 0;

    /// Wakes `waker` as soon as `read` may give something, which can be at once. Several may be watching.
    virtual void watch_readable(const rt::Waker& waker) = 0;

    /// The same for `write`.
    virtual void watch_writable(const rt::Waker& waker) = 0;

    /// Ends the connection as broken rather than finished, dropping what has not yet reached the peer where the
    /// carrier can, so that none of it arrives later. Nothing is called after it but the destructor.
    virtual void abort() {}
};

/// A pipe over a connected stream socket, TCP or Unix.
std::unique_ptr<BytePipe> socket_pipe(PolledFd socket);

// For the handshakes that come before a pipe carries frames.

Task<Result<>> write_all(BytePipe& pipe, ByteView bytes);

/// Reads exactly `length` bytes and none beyond; fewer only if the stream ends.
Task<Result<Bytes>> read_up_to(BytePipe& pipe, std::size_t length);

}  // namespace vadro_common
