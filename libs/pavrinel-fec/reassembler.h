// Collects shard datagrams into frames. Frames come out in order, and none waits for a straggler: once a later frame
// is complete, the earlier ones are given up. The datagrams may be anyone's, so memory grows only with what arrives.
#pragma once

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
    Bytes bytes;
    bool keyframe = false;

    bool operator==(const Assembled&) const = default;
};

using Event = std::variant<Lost, Assembled>;

struct ShardCounts {
    /// Datagrams with a sound header, late and repeated ones too.
    std::uint64_t received = 0;
    /// The shards of all groups that one or more have arrived of.
    std::uint64_t expected = 0;
};

class Reassembler {
public:
    /// One more incomplete frame than this pushes out the oldest.
    static constexpr std::size_t MAX_PENDING = 8;

    /// What the datagram brings about, in order. One that is malformed, late or at odds with others is ignored.
    std::vector<Event> push(ByteView datagram);

    /// The next frame to deliver. The first shard sets it, unless `rebase` has.
    std::optional<FrameNumber> base() const { return base_; }

    /// Gives up every frame before `base`.
    void rebase(FrameNumber base);

    /// The counts since the last call.
    ShardCounts take_counts() { return std::exchange(counts_, {}); }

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
    };

    /// False if the shard is of no use.
    bool store(Pending& frame, const Shard& shard);
    std::vector<Event> deliver(std::uint32_t distance);
    Lost evict_oldest();

    static std::optional<Bytes> assemble(const Pending& frame);

    std::optional<FrameNumber> base_;
    /// By their distance from the base, which keeps them in order where frame numbers wrap.
    std::map<std::uint32_t, Pending> pending_;
    ShardCounts counts_;
};

}  // namespace fec
