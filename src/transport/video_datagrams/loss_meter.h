// Counts the shard datagrams that a link loses, by the frames that the host sealed. A relay sees every datagram and may
// add its own, so a shard counts as received only once its frame has opened and the shard has proved to be the host's,
// and a frame that the sequence passes without its opening counts as lost whole, unless too few of its shards came to
// mend it: then those that did not come count as lost. A frame is counted once all of it has
// come or a later frame has opened: counted any earlier, the shards still on their way would seem lost.
#pragma once

#include <array>

#include "pavrinel-fec/shard.h"
#include "vadro_common/crypto.h"

namespace kelvoran::relay_quic {

class LossMeter {
public:
    struct Counts {
        std::uint64_t received = 0;
        /// The shards of the frames that opened, and a guess at those of the frames that were lost.
        std::uint64_t expected = 0;
    };

    LossMeter();

    /// A shard that has come, anyone's. `origin` is where the reassembler counts from, once it does.
    void on_shard(const fec::Shard& shard, std::optional<fec::FrameNumber> origin);
    /// The frame has opened from these sealed bytes: it is the host's.
    void on_opened(fec::FrameNumber number, ByteView sealed);
    /// The frame came on the stream: it is neither lost nor a datagram frame.
    void on_stream_frame(fec::FrameNumber number);
    /// The sequence has moved on to `base`: every frame before it is done with, and those that did not open are lost.
    void on_passed(fec::FrameNumber base);

    /// The frames counted since the last call.
    Counts take() { return std::exchange(counted_, {}); }

private:
    /// What has come of one slot of a group: a few distinct payloads, by their digest.
    struct Slot {
        std::array<std::uint64_t, 2> digests{};
        std::uint8_t count = 0;
    };

    struct Group {
        std::uint32_t offset = 0;
        std::uint8_t data_count = 0;
        std::uint8_t parity_count = 0;
        std::size_t shard_size = 0;
        /// Empty until a shard of the group has come.
        std::vector<Slot> slots;
    };

    /// A frame not yet opened, as its first shards describe it.
    struct Arriving {
        fec::FrameNumber number = 0;
        std::uint32_t length = 0;
        std::vector<Group> groups;
    };

    /// The frame that opened last, whose remaining shards may still be on their way.
    struct Collecting {
        fec::FrameNumber number = 0;
        /// Of each group, the digest of each shard that the host sent.
        std::vector<std::vector<std::uint64_t>> digests;
        std::vector<std::vector<bool>> received;
        std::uint64_t received_count = 0;
        std::uint64_t expected = 0;
    };

    std::uint64_t digest(ByteView payload) const;
    void record(const fec::Shard& shard, std::optional<fec::FrameNumber> origin);
    void verify(const fec::Shard& shard);
    /// The digests of the shards that the host cut from `sealed` in the shape that `arriving` describes, or nothing if
    /// the shape does not fit.
    std::optional<Collecting> host_shards(const Arriving& arriving, ByteView sealed) const;
    void count_collecting();
    /// Counts a frame that the sequence passed unopened if it never came whole; false if it did.
    bool count_short(const Arriving& frame);
    void count_lost(std::uint64_t frames);

    vadro_common::crypto::Key digest_key_;
    std::vector<Arriving> arriving_;
    std::optional<Collecting> collecting_;
    /// The first frame not yet done with, once the sequence is known.
    std::optional<fec::FrameNumber> next_;
    /// Frames at or after `next_` that opened or came on the stream.
    std::vector<fec::FrameNumber> accounted_;
    /// The shards of a frame of late, which stand in for those of a frame that nobody saw open.
    std::uint64_t typical_shards_;
    Counts counted_;
};

}  // namespace kelvoran::relay_quic
