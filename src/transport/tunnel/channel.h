// One TCP connection inside a multiplexed tunnel, with the two windows that keep it from holding up the others.
//
// Each side may have only as many bytes on their way as the other has granted, and grants more as its socket takes
// them. What arrives therefore always has room, however slow that socket is.
#pragma once

#include <cstdint>

#include "base/message.h"
#include "rt/channel.h"
#include "rt/guarded.h"
#include "rt/notifier.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::tunnel {

using Frame = vadro::PortForwardChannel;

/// What this side grants a new channel.
inline constexpr std::uint32_t WINDOW = 1 << 20;

Frame close_frame(std::int32_t channel_id);

/// The peer's frames are handed in by the tunnel's task, while `carry` runs on another.
class Channel {
public:
    Channel(std::int32_t id, rt::Sender<Frame> to_peer) : id_(id), to_peer_(std::move(to_peer)) {}

    void grant(std::uint32_t bytes);
    /// False if the peer has overrun its window.
    bool deliver(Bytes data);
    /// What was delivered is still written.
    void close();

    /// Waits for room on the way to the peer.
    Task<> send(Frame frame) const;

    /// Carries the socket's bytes until either end closes.
    Task<> carry(vadro_common::Stream socket);

private:
    struct State {
        std::uint64_t credit = 0;     ///< What may still be sent.
        std::uint32_t room = WINDOW;  ///< What may still arrive.
        Bytes arrived{};
        bool closed = false;
    };

    Task<> send_from(vadro_common::Stream& socket);
    Task<> receive_into(vadro_common::Stream& socket);
    Task<std::size_t> spend_credit(std::size_t wanted);
    /// Empty once the channel is closed and drained.
    Task<Bytes> next_arrived();

    const std::int32_t id_;
    const rt::Sender<Frame> to_peer_;
    rt::Guarded<State> state_;
    rt::Notifier granted_;
    rt::Notifier delivered_;
};

}  // namespace kelvoran::tunnel
