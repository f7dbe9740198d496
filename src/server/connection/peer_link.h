// A connection's stream, with a sending side that never makes its caller wait. The loop thus goes on reading keys and
// clicks while a large frame crawls out, and a peer that writes without reading can't block both directions.
#pragma once

#include <optional>

#include "base/message_fwd.h"
#include "rt/prelude.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::server {

class PeerLink {
public:
    explicit PeerLink(vadro_common::Stream stream) : stream_(std::move(stream)) {}
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    /// Goes out behind all that was sent before. A failure reaches the loop, which closes the connection.
    void send(const vadro::Message& message);
    /// For a message that is encoded already.
    void send_raw(ByteView encoded);

    /// Everything has been handed to the network. Whoever has much to send sends one piece each time this holds.
    bool is_idle() const { return backlog_ == 0; }
    /// So much is waiting that nothing more should be read that could ask for an answer.
    bool is_backed_up() const { return backlog_ >= MAX_BACKLOG; }

    /// Waits until the link is idle or has failed.
    Task<> flush();

    /// As a source it tells that a busy link has become idle, or why it never will.
    std::optional<Result<>> take();
    void watch(const rt::Waker& waker);

    /// For receiving and for settings.
    vadro_common::Stream& stream() { return stream_; }

private:
    static constexpr std::size_t MAX_BACKLOG = 64;

    void track(vadro_common::PendingSend send);

    vadro_common::Stream stream_;
    /// The send that found the network full. It ends with the last one behind it, and its time limit covers them all.
    std::optional<vadro_common::PendingSend> oldest_;
    std::size_t backlog_ = 0;
    std::optional<Error> failure_;
};

}  // namespace kelvoran::server
