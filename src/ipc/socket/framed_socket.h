// The frames of a local channel, below the messages.
#pragma once

#include <optional>

#include "vadro_common/net/bytes_codec.h"
#include "vadro_common/net/polled_fd.h"

namespace kelvoran::ipc {

/// Never has a read or a write in flight: it only waits for readiness, so no wait can lose data by being abandoned.
class FramedSocket {
public:
    explicit FramedSocket(rt::Fd socket) : socket_(std::move(socket)) {}

    int descriptor() const { return socket_.get(); }

    /// As a source it gives frames, each valid until the socket is next used, and then for ever the error that ended
    /// the stream.
    vadro_common::Attempt<ByteView> take();
    void watch(const rt::Waker& waker);

    /// Adds a frame to what `flush` sends.
    Result<> queue(ByteView payload);
    Task<Result<>> flush();

private:
    ByteView unread() const { return ByteView(received_).substr(consumed_); }
    std::optional<vadro_common::BytesCodec::Frame> whole_frame() const;
    Error end_error() const;
    /// False when nothing more has arrived.
    bool receive_some();
    vadro_common::Attempt<> send_queued();

    vadro_common::PolledFd socket_;
    Bytes received_;
    std::size_t consumed_ = 0;
    Bytes queued_;
    std::size_t sent_ = 0;
    /// Set once nothing more can arrive; without an error if the peer simply closed.
    std::optional<Result<>> end_;
};

/// What a reader gets when its peer has closed the connection.
Error reset_by_the_peer();

}  // namespace kelvoran::ipc
