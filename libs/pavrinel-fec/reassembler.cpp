#include "pavrinel-fec/reassembler.h"

#include "pavrinel-fec/reed_solomon.h"

namespace fec {

std::vector<Event> Reassembler::push(ByteView datagram, const Opener& open) {
    const auto shard = parse_shard(datagram);
    if (!shard) return {};
    const ShardHeader& header = shard->header;
    // It could never be held whole, and its shards would only push out other frames.
    if (header.frame_length > MAX_PENDING_BYTES) return {};

    if (!std::exchange(started_, true)) origin_ = header.frame;
    if (static_cast<std::int32_t>(header.frame - origin_) < 0) {
        if (known_) return {};
        // Nobody vouches for an origin that no frame has confirmed, so an earlier frame is not late but moves it back.
        move_origin(header.frame);
    }
    const std::uint32_t distance = header.frame - origin_;

    const auto [entry, is_new] = pending_.try_emplace(distance);
    Pending& frame = entry->second;
    if (is_new) {
        frame = {.groups = std::vector<ShardGroup>(header.group_count),
                 .length = header.frame_length,
                 .keyframe = header.keyframe,
                 .arrival = arrivals_++,
                 .bytes = header.group_count * sizeof(ShardGroup)};
        pending_bytes_ += frame.bytes;
    }
    const std::size_t held = frame.bytes;
    const bool stored = store(frame, *shard);
    pending_bytes_ = pending_bytes_ - held + frame.bytes;
    if (!stored) {
        if (is_new) erase(entry);
        return {};
    }
    if (std::ranges::all_of(frame.groups, &ShardGroup::rebuilt)) {
        return distance != 0 && holding_ ? hold(entry, open) : deliver(entry, open);
    }
    return evict_while_over();
}

void Reassembler::rebase(FrameNumber base) {
    move_origin(base);
    known_ = started_ = true;
}

bool Reassembler::store(Pending& frame, const Shard& shard) {
    const ShardHeader& header = shard.header;
    if (frame.opened) return false;
    if (frame.groups.size() != header.group_count || frame.length != header.frame_length) return false;

    ShardGroup& group = frame.groups[header.group];
    if (group.shards.empty()) {
        group = {.shards = std::vector<Bytes>(header.shard_count()),
                 .data_count = header.data_count,
                 .offset = header.group_offset};
        frame.bytes += header.shard_count() * sizeof(Bytes);
    }
    if (group.rebuilt || group.shards.size() != header.shard_count() || !group.shards[header.index].empty()) {
        return false;
    }

    group.shards[header.index] = shard.payload;
    frame.bytes += shard.payload.size();
    if (++group.stored < group.data_count) return true;

    // The rebuild fills in data shards and lets the parity go.
    const std::size_t before = held_by(group);
    group.rebuilt = restore_data(group.shards, group.data_count);
    if (group.rebuilt) group.shards.resize(group.data_count);
    frame.bytes = frame.bytes - before + held_by(group);
    return true;
}

std::size_t Reassembler::held_by(const ShardGroup& group) {
    std::size_t bytes = group.shards.capacity() * sizeof(Bytes);
    for (const Bytes& shard : group.shards) bytes += shard.size();
    return bytes;
}

std::vector<Event> Reassembler::deliver(Frames::iterator entry, const Opener& open) {
    const std::uint32_t distance = entry->first;
    const FrameNumber number = origin_ + distance;
    const bool keyframe = entry->second.keyframe;
    const auto sealed = assemble(entry->second);
    erase(entry);

    // A frame that doesn't open says nothing about where the sequence stands: it is as if it had never come.
    auto bytes = sealed ? open(number, *sealed) : std::nullopt;
    if (!bytes) return {};
    // Once a frame that follows on has come this way, the frames after it do too.
    if (distance == 0) holding_ = false;
    auto events = emit(distance, std::move(*bytes), keyframe);
    std::ranges::move(release(), std::back_inserter(events));
    return events;
}

std::vector<Event> Reassembler::hold(Frames::iterator entry, const Opener& open) {
    Pending& frame = entry->second;
    const auto sealed = assemble(frame);
    auto bytes = sealed ? open(origin_ + entry->first, *sealed) : std::nullopt;
    if (!bytes) {
        erase(entry);
        return {};
    }
    // The shards are of no more use; their groups stay to refuse the rest of them.
    for (ShardGroup& group : frame.groups) group.shards = {};
    const std::size_t held = bytes->size() + frame.groups.size() * sizeof(ShardGroup);
    pending_bytes_ = pending_bytes_ - frame.bytes + held;
    frame.bytes = held;
    frame.opened = std::move(bytes);
    if (++held_ <= MAX_HELD) return evict_while_over();
    return stop_holding();
}

std::vector<Event> Reassembler::stop_holding() {
    holding_ = false;
    return release();
}

std::vector<Event> Reassembler::release() {
    std::vector<Event> events;
    while (held_ != 0) {
        const auto first =
            std::ranges::find_if(pending_, [](const auto& entry) { return entry.second.opened.has_value(); });
        if (first == pending_.end() || (holding_ && first->first != 0)) break;
        const std::uint32_t distance = first->first;
        Bytes bytes = std::move(*first->second.opened);
        const bool keyframe = first->second.keyframe;
        erase(first);
        if (distance == 0) holding_ = false;
        std::ranges::move(emit(distance, std::move(bytes), keyframe), std::back_inserter(events));
    }
    return events;
}

std::vector<Event> Reassembler::emit(std::uint32_t distance, Bytes bytes, bool keyframe) {
    const FrameNumber number = origin_ + distance;
    std::vector<Event> events;
    if (distance != 0) events.emplace_back(Lost{origin_, distance});
    events.emplace_back(Assembled{number, std::move(bytes), keyframe});
    rebase(number + 1);
    return events;
}

void Reassembler::move_origin(FrameNumber origin) {
    for (auto old = std::exchange(pending_, {}); !old.empty();) {
        auto entry = old.extract(old.begin());
        const auto distance = static_cast<std::int32_t>(origin_ + entry.key() - origin);
        if (distance < 0) {
            pending_bytes_ -= entry.mapped().bytes;
            if (entry.mapped().opened) --held_;
            continue;
        }
        entry.key() = static_cast<std::uint32_t>(distance);
        pending_.insert(std::move(entry));
    }
    origin_ = origin;
}

// The frame that has waited longest goes first. Going by frame number instead would let a few shards of invented
// frames far ahead stay for good, while every real frame behind them was pushed out.
std::vector<Event> Reassembler::evict_while_over() {
    std::vector<Event> events;
    while (pending_.size() - held_ > MAX_PENDING || pending_bytes_ > MAX_PENDING_BYTES) {
        // A frame that waits has opened, so it is the host's; past the budget the wait ends instead.
        if (pending_.size() == held_) {
            std::ranges::move(stop_holding(), std::back_inserter(events));
            continue;
        }
        auto oldest = pending_.end();
        for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
            if (entry->second.opened) continue;
            if (oldest == pending_.end() || entry->second.arrival < oldest->second.arrival) oldest = entry;
        }
        const bool first_in_line = oldest == pending_.begin();
        const std::uint32_t distance = oldest->first;
        erase(oldest);
        // Only the first in line is given up; one further on is no news yet. The origin steps over a frame only where
        // it stands, so that no invented frame number can carry it away.
        if (!first_in_line) continue;
        events.emplace_back(Lost{origin_ + distance, 1});
        if (distance == 0) move_origin(origin_ + 1);
        std::ranges::move(release(), std::back_inserter(events));
    }
    return events;
}

void Reassembler::erase(Frames::iterator entry) {
    pending_bytes_ -= entry->second.bytes;
    if (entry->second.opened) --held_;
    pending_.erase(entry);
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
