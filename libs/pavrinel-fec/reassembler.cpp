#include "pavrinel-fec/reassembler.h"

#include "pavrinel-fec/reed_solomon.h"

namespace fec {

std::vector<Event> Reassembler::push(ByteView datagram) {
    const auto shard = parse_shard(datagram);
    if (!shard) return {};
    const ShardHeader& header = shard->header;
    ++counts_.received;

    if (!base_) base_ = header.frame;
    if (header.frame != *base_ && !is_after(header.frame, *base_)) return {};
    const std::uint32_t distance = header.frame - *base_;

    const auto [entry, is_new] = pending_.try_emplace(distance);
    Pending& frame = entry->second;
    if (is_new) {
        frame = {.groups = std::vector<ShardGroup>(header.group_count),
                 .length = header.frame_length,
                 .keyframe = header.keyframe};
    }
    if (!store(frame, *shard)) return {};
    if (std::ranges::all_of(frame.groups, &ShardGroup::rebuilt)) return deliver(distance);
    if (pending_.size() > MAX_PENDING) return {evict_oldest()};
    return {};
}

void Reassembler::rebase(FrameNumber base) {
    const std::uint32_t step = base - base_.value_or(base);
    base_ = base;
    for (auto old = std::exchange(pending_, {}); !old.empty();) {
        auto entry = old.extract(old.begin());
        if (entry.key() < step) continue;
        entry.key() -= step;
        pending_.insert(std::move(entry));
    }
}

bool Reassembler::store(Pending& frame, const Shard& shard) {
    const ShardHeader& header = shard.header;
    if (frame.groups.size() != header.group_count || frame.length != header.frame_length) return false;

    ShardGroup& group = frame.groups[header.group];
    if (group.shards.empty()) {
        group = {.shards = std::vector<Bytes>(header.shard_count()),
                 .data_count = header.data_count,
                 .offset = header.group_offset};
        counts_.expected += header.shard_count();
    }
    if (group.rebuilt || group.shards.size() != header.shard_count() || !group.shards[header.index].empty()) {
        return false;
    }

    group.shards[header.index] = shard.payload;
    group.rebuilt = ++group.stored >= group.data_count && restore_data(group.shards, group.data_count);
    if (group.rebuilt) group.shards.resize(group.data_count);
    return true;
}

std::vector<Event> Reassembler::deliver(std::uint32_t distance) {
    const Pending& frame = pending_.at(distance);
    const FrameNumber number = *base_ + distance;
    auto bytes = assemble(frame);

    std::vector<Event> events;
    if (const std::uint32_t lost = bytes ? distance : distance + 1) events.emplace_back(Lost{*base_, lost});
    if (bytes) events.emplace_back(Assembled{number, std::move(*bytes), frame.keyframe});
    rebase(number + 1);
    return events;
}

Lost Reassembler::evict_oldest() {
    const Lost lost{.first = *base_, .count = std::next(pending_.begin())->first};
    rebase(lost.first + lost.count);
    return lost;
}

std::optional<Bytes> Reassembler::assemble(const Pending& frame) {
    // The length is only the sender's word: believing it would let one forged shard claim 4 GiB.
    std::size_t available = 0;
    for (const auto& group : frame.groups) {
        for (const auto& shard : group.shards) available += shard.size();
    }
    if (frame.length > available) return std::nullopt;

    Bytes bytes(frame.length, '\0');
    for (const auto& group : frame.groups) {
        std::size_t offset = group.offset;
        for (const auto& shard : group.shards) {
            if (offset < frame.length) offset += shard.copy(bytes.data() + offset, frame.length - offset);
        }
    }
    return bytes;
}

}  // namespace fec
