// Collects shard datagrams into frames. Frames come out in order, and none waits for a straggler: once a later frame
// is complete, the earlier ones are given up. Only while frames may still come on the stream before them does a
// complete frame wait, as it builds on those. The datagrams may be anyone's: only a frame that opens with the session's
// key moves the sequence on, and what is held while frames are incomplete has a ceiling in bytes.
#pragma once

#include <functional>
#include <map>
#include <variant>

#include "pavrinel-fec/shard.h"

namespace fec {

struct Lost {
    FrameNumber first = 0;
    std::uint32_t count = 0;

    bool operator==(const Lost&) const = default;
};

struct Assembled {
    FrameNumber number = 0;
    /// As the opener gave them.
    Bytes bytes;
    bool keyframe = false;

    bool operator==(const Assembled&) const = default;
};

using Event = std::variant<Lost, Assembled>;

/// Opens a complete frame, or gives nothing if the host did not seal it under that number.
using Opener = std::function<std::optional<Bytes>(FrameNumber number, ByteView sealed)>;

class Reassembler {
public:
    /// One more incomplete frame than this pushes out the one that has waited longest.
    static constexpr std::size_t MAX_PENDING = 8;
    /// Complete frames that wait for the stream: five seconds of video, longer than a key frame takes on a slow and
    /// lossy link. One more ends the wait, and the stream frames still on their way would count as lost.
    static constexpr std::size_t MAX_HELD = 150;
    /// What incomplete frames may hold together, shards and their bookkeeping: a few times the largest frame that a
    /// host's encoder makes. A frame that says it is longer is refused at its first shard.
    static constexpr std::size_t MAX_PENDING_BYTES = 32 << 20;

    /// What the datagram brings about, in order. One that is malformed, late or at odds with others is ignored, and
    /// so is a complete frame that `open` refuses.
    std::vector<Event> push(ByteView datagram, const Opener& open);

    /// The next frame to deliver, once a frame has opened or `rebase` has been told.
    std::optional<FrameNumber> base() const { return known_ ? std::optional(origin_) : std::nullopt; }
    /// Where the sequence seems to stand: the base, or before it is known the earliest frame that a shard has named.
    std::optional<FrameNumber> origin() const { return started_ ? std::optional(origin_) : std::nullopt; }

    /// Gives up every frame before `base`, which the caller knows from the host.
    void rebase(FrameNumber base);

    /// Frames before the ones to come may be on their way by another road: a complete frame further on waits for
    /// them, until the sequence reaches it or `stop_holding`.
    void hold_ahead() { holding_ = true; }
    /// Nothing more will come by the other road: the frames that waited go, after word of those they miss.
    std::vector<Event> stop_holding();
    /// The waiting frames that the sequence has reached, once `rebase` has moved it.
    std::vector<Event> release();

    /// What the incomplete frames hold, as `MAX_PENDING_BYTES` counts it.
    std::size_t pending_bytes() const { return pending_bytes_; }

private:
    struct ShardGroup {
        /// A slot for each shard, once the first has come. Only the data shards are kept after the rebuild.
        std::vector<Bytes> shards;
        std::size_t data_count = 0;
        std::size_t offset = 0;
        std::size_t stored = 0;
        bool rebuilt = false;
    };

    struct Pending {
        std::vector<ShardGroup> groups;
        std::size_t length = 0;
        bool keyframe = false;
        /// When its first shard came, as a count of the frames begun before it.
        std::uint64_t arrival = 0;
        /// Its share of `pending_bytes_`.
        std::size_t bytes = 0;
        /// Once complete and opened, while it waits for frames before it.
        std::optional<Bytes> opened;
    };

    using Frames = std::map<std::uint32_t, Pending>;

    /// False if the shard is of no use.
    bool store(Pending& frame, const Shard& shard);
    std::vector<Event> deliver(Frames::iterator entry, const Opener& open);
    std::vector<Event> hold(Frames::iterator entry, const Opener& open);
    /// The events of a frame that opened, which then becomes the last one delivered.
    std::vector<Event> emit(std::uint32_t distance, Bytes bytes, bool keyframe);
    /// Counts distances from `origin` from now on, and forgets the frames before it.
    void move_origin(FrameNumber origin);
    std::vector<Event> evict_while_over();
    void erase(Frames::iterator entry);

    static std::optional<Bytes> assemble(const Pending& frame);
    static std::size_t held_by(const ShardGroup& group);

    /// Where distances are counted from. Once `known_`, the next frame to deliver; before that, the earliest frame
    /// that a shard has named, which may be a stranger's invention and so moves nothing that anyone sees.
    FrameNumber origin_ = 0;
    bool known_ = false;
    bool started_ = false;
    /// By their distance from the origin, which keeps them in order where frame numbers wrap.
    Frames pending_;
    std::size_t pending_bytes_ = 0;
    std::uint64_t arrivals_ = 0;
    bool holding_ = false;
    std::size_t held_ = 0;
};

}  // namespace fec
