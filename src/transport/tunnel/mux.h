// A multiplexed tunnel: any number of TCP connections to one target, as channels on one logged-in stream. The same
// table serves both ends. The controller opens channels, and the host accepts them.
#pragma once

#include <map>
#include <memory>

#include "rt/job.h"
#include "transport/tunnel/channel.h"

namespace kelvoran::tunnel {

inline constexpr std::size_t MAX_CHANNELS = 256;
/// No packet of a multiplexed tunnel is longer.
inline constexpr std::size_t MAX_PACKET_LENGTH = 128 << 10;

vadro::Message message_of(Frame frame);

/// Belongs to one task, and none of its members waits. Dropping it closes every channel.
class PortForwardMux {
public:
    using Connecting = Task<Result<vadro_common::Stream>>;

    /// Asks the peer for a channel, and carries `socket` through it.
    void open(vadro_common::Stream socket, const std::string& host, std::int32_t port);

    // These two may give an answer, to be sent at once.

    /// Answers an `open` whose target has been checked, once `connecting` has reached that target.
    std::optional<Frame> accept(const vadro::PortForwardOpen& request, Connecting connecting);
    /// For every frame but `open`.
    std::optional<Frame> on_frame(Frame& frame);

    static Frame refusal(std::int32_t channel_id, std::string reason);

    /// The channels' frames for the peer. It never finishes, and the channels wait while it is full.
    rt::Receiver<Frame>& outgoing() { return outgoing_.receiver; }

private:
    std::shared_ptr<Channel> add_channel(std::int32_t id);
    std::shared_ptr<Channel> find(std::int32_t id) const;
    void close(std::int32_t id);
    void forget_ended();

    static constexpr std::size_t MAX_QUEUED_FRAMES = 8;

    rt::Channel<Frame> outgoing_ = rt::bounded_channel<Frame>(MAX_QUEUED_FRAMES);
    /// Each is owned by its task.
    std::map<std::int32_t, std::weak_ptr<Channel>> channels_;
    rt::JobSet<> tasks_;
    std::int32_t last_id_ = 0;
};

}  // namespace kelvoran::tunnel
