#include "transport/video_datagrams/loss_meter.h"

#include <algorithm>
#include <cstring>

#include "pavrinel-fec/reassembler.h"
#include "pavrinel-fec/reed_solomon.h"

namespace kelvoran::relay_quic {
namespace {

/// Until a frame has opened, a lost one is taken to be of a small change.
constexpr std::uint64_t FIRST_TYPICAL_SHARDS = 8;
/// No more can be on their way: the reassembler holds no more incomplete frames.
constexpr std::size_t MAX_ARRIVING = fec::Reassembler::MAX_PENDING + 1;
/// The host numbers its frames one by one, so no honest step of the sequence is longer.
constexpr std::uint64_t MAX_LOST_AT_ONCE = 1024;

}  // namespace

LossMeter::LossMeter()
    : digest_key_(vadro_common::crypto::random<vadro_common::crypto::Key>()), typical_shards_(FIRST_TYPICAL_SHARDS) {}

void LossMeter::on_shard(const fec::Shard& shard, std::optional<fec::FrameNumber> origin) {
    if (collecting_ && collecting_->number == shard.header.frame) return verify(shard);
    record(shard, origin);
}

void LossMeter::on_opened(fec::FrameNumber number, ByteView sealed) {
    if (collecting_) count_collecting();
    accounted_.push_back(number);
    const auto arriving = std::ranges::find(arriving_, number, &Arriving::number);
    if (arriving == arriving_.end()) return;
    collecting_ = host_shards(*arriving, sealed);
    if (collecting_) {
        for (std::size_t g = 0; g < arriving->groups.size(); ++g) {
            const auto& slots = arriving->groups[g].slots;
            for (std::size_t index = 0; index < slots.size(); ++index) {
                const auto seen = std::span(slots[index].digests).first(slots[index].count);
                if (std::ranges::find(seen, collecting_->digests[g][index]) == seen.end()) continue;
                collecting_->received[g][index] = true;
                ++collecting_->received_count;
            }
        }
    }
    arriving_.erase(arriving);
    if (collecting_ && collecting_->received_count == collecting_->expected) count_collecting();
}

void LossMeter::on_stream_frame(fec::FrameNumber number) {
    accounted_.push_back(number);
}

void LossMeter::on_passed(fec::FrameNumber base) {
    if (next_ && fec::is_after(base, *next_)) {
        const std::uint32_t passed = base - *next_;
        const auto is_passed = [&](fec::FrameNumber number) { return number - *next_ < passed; };
        std::uint64_t lost_whole = passed - std::ranges::count_if(accounted_, is_passed);
        for (const Arriving& frame : arriving_) {
            if (is_passed(frame.number) && count_short(frame)) --lost_whole;
        }
        count_lost(std::min<std::uint64_t>(lost_whole, MAX_LOST_AT_ONCE));
    } else if (next_) {
        return;
    }
    next_ = base;
    const auto done = [base](fec::FrameNumber number) { return fec::is_after(base, number); };
    std::erase_if(accounted_, done);
    std::erase_if(arriving_, [&](const Arriving& arriving) { return done(arriving.number); });
    // Its last shards would have come before those of the frame after it.
    if (collecting_ && fec::is_after(base, collecting_->number + 1)) count_collecting();
}

std::uint64_t LossMeter::digest(ByteView payload) const {
    const auto hash = vadro_common::crypto::keyed_blake2b(digest_key_, {payload});
    std::uint64_t value = 0;
    std::memcpy(&value, hash.data(), sizeof value);
    return value;
}

void LossMeter::record(const fec::Shard& shard, std::optional<fec::FrameNumber> origin) {
    const fec::ShardHeader& header = shard.header;
    // Only the frames that the reassembler may still complete are worth a record.
    if (const auto from = next_ ? next_ : origin) {
        if (fec::is_after(*from, header.frame) || header.frame - *from > fec::Reassembler::MAX_PENDING) return;
    }
    auto arriving = std::ranges::find(arriving_, header.frame, &Arriving::number);
    if (arriving == arriving_.end()) {
        if (arriving_.size() >= MAX_ARRIVING) arriving_.erase(arriving_.begin());
        arriving = arriving_.insert(
            arriving_.end(),
            {.number = header.frame, .length = header.frame_length, .groups = std::vector<Group>(header.group_count)});
    }
    // As the reassembler does, the first shard of a frame and of a group says what the others must be.
    if (arriving->length != header.frame_length || arriving->groups.size() != header.group_count) return;
    Group& group = arriving->groups[header.group];
    if (group.slots.empty()) {
        group = {.offset = header.group_offset,
                 .data_count = header.data_count,
                 .parity_count = header.parity_count,
                 .shard_size = shard.payload.size(),
                 .slots = std::vector<Slot>(header.shard_count())};
    }
    if (group.slots.size() != header.shard_count()) return;
    Slot& slot = group.slots[header.index];
    const std::uint64_t value = digest(shard.payload);
    const auto seen = std::span(slot.digests).first(slot.count);
    // Beyond a few counterfeits of one shard, more would only cost memory.
    if (std::ranges::find(seen, value) == seen.end() && slot.count < slot.digests.size()) {
        slot.digests[slot.count++] = value;
    }
}

void LossMeter::verify(const fec::Shard& shard) {
    Collecting& frame = *collecting_;
    const fec::ShardHeader& header = shard.header;
    if (header.group >= frame.digests.size() || header.index >= frame.digests[header.group].size()) return;
    std::vector<bool>::reference received = frame.received[header.group][header.index];
    if (received || digest(shard.payload) != frame.digests[header.group][header.index]) return;
    received = true;
    if (++frame.received_count == frame.expected) count_collecting();
}

std::optional<LossMeter::Collecting> LossMeter::host_shards(const Arriving& arriving, ByteView sealed) const {
    if (sealed.size() != arriving.length) return std::nullopt;
    Collecting frame{.number = arriving.number};
    for (const Group& group : arriving.groups) {
        if (group.slots.empty() || group.shard_size == 0) return std::nullopt;
        const std::size_t size = group.shard_size;
        Bytes data(group.data_count * size, '\0'), parity(group.parity_count * size, '\0');
        std::vector<const char*> data_shards;
        std::vector<char*> parity_shards;
        for (std::size_t k = 0; k < group.data_count; ++k) {
            const std::size_t from = group.offset + k * size;
            if (from < sealed.size()) sealed.substr(from, size).copy(data.data() + k * size, size);
            data_shards.push_back(data.data() + k * size);
        }
        for (std::size_t k = 0; k < group.parity_count; ++k) parity_shards.push_back(parity.data() + k * size);
        fec::encode_parity(data_shards, parity_shards, size);

        auto& digests = frame.digests.emplace_back();
        for (std::size_t k = 0; k < group.data_count; ++k)
            digests.push_back(digest(ByteView(data).substr(k * size, size)));
        for (std::size_t k = 0; k < group.parity_count; ++k) {
            digests.push_back(digest(ByteView(parity).substr(k * size, size)));
        }
        frame.received.emplace_back(digests.size(), false);
        frame.expected += digests.size();
    }
    return frame;
}

void LossMeter::count_collecting() {
    counted_.received += collecting_->received_count;
    counted_.expected += collecting_->expected;
    typical_shards_ = (typical_shards_ * 7 + collecting_->expected + 4) / 8;
    collecting_.reset();
}

// A frame that never had shards enough to be mended lost at least those that never came, and a relay can make them
// fewer only by completing the frame, which then fails to open and counts as lost whole. What did come can't be told
// from counterfeits, so it counts as it came: on an honest link this is exactly what was lost.
bool LossMeter::count_short(const Arriving& frame) {
    std::size_t largest = 0;
    for (const Group& group : frame.groups) largest = std::max(largest, group.slots.size());
    std::uint64_t came = 0, missing = 0;
    bool could_open = true;
    for (const Group& group : frame.groups) {
        const auto filled = static_cast<std::uint64_t>(
            std::ranges::count_if(group.slots, [](const Slot& slot) { return slot.count > 0; }));
        // A group of which nothing came is taken to be as large as the largest that did.
        missing += group.slots.empty() ? largest : group.slots.size() - filled;
        came += filled;
        could_open = could_open && !group.slots.empty() && filled >= group.data_count;
    }
    if (could_open) return false;
    counted_.received += came;
    counted_.expected += came + std::min(missing, typical_shards_);
    return true;
}

void LossMeter::count_lost(std::uint64_t frames) {
    counted_.expected += frames * typical_shards_;
}

}  // namespace kelvoran::relay_quic
