// Counts the shard datagrams that a link loses. A frame is counted once all that will come of it has come: when each of
// its shards has arrived, or when a later frame's have begun. Counted any earlier, the shards still on their way when a
// report falls between them would seem lost.
#pragma once

#include "pavrinel-fec/shard.h"

namespace kelvoran::relay_quic {

class LossMeter {
public:
    struct Counts {
        std::uint64_t received = 0;
        /// The shards of all groups that one or more have arrived of.
        std::uint64_t expected = 0;
    };

    void on_shard(const fec::ShardHeader& header);
    /// A frame that opened is the host's. Counting far beyond it follows a shard that nobody sealed, and would pass
    /// over every real frame until the numbers caught up; it starts again from the next frame.
    void on_opened(fec::FrameNumber number);

    /// The frames counted since the last call.
    Counts take() { return std::exchange(counted_, {}); }

private:
    void count_frame();

    std::optional<fec::FrameNumber> frame_;
    /// Of the frame that is arriving: each group's number of shards, 0 until one of them has come.
    std::vector<std::size_t> group_sizes_;
    std::uint64_t arrived_ = 0;
    Counts counted_;
};

}  // namespace kelvoran::relay_quic
