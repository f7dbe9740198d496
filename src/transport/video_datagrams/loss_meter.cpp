#include "transport/video_datagrams/loss_meter.h"

#include <algorithm>
#include <numeric>

#include "pavrinel-fec/reassembler.h"

namespace kelvoran::relay_quic {

void LossMeter::on_shard(const fec::ShardHeader& header) {
    // A shard that comes after a later frame's has been counted as lost already.
    if (frame_ && fec::is_after(*frame_, header.frame)) return;
    if (frame_ != header.frame) {
        count_frame();
        frame_ = header.frame;
        group_sizes_.assign(header.group_count, 0);
    }
    if (header.group >= group_sizes_.size()) return;
    group_sizes_[header.group] = header.shard_count();
    ++arrived_;
    const bool all_groups_seen = std::ranges::find(group_sizes_, 0) == group_sizes_.end();
    if (all_groups_seen && arrived_ >= std::reduce(group_sizes_.begin(), group_sizes_.end(), std::size_t{0})) {
        count_frame();
    }
}

void LossMeter::on_opened(fec::FrameNumber number) {
    // No more of the host's frames than the reassembler holds can be on their way beyond the one that opened.
    if (!frame_ || !fec::is_after(*frame_, number + fec::Reassembler::MAX_PENDING)) return;
    // The shards of the frame that opened went by uncounted, so the rest of them are not counted either.
    frame_ = number;
    group_sizes_.clear();
    arrived_ = 0;
}

void LossMeter::count_frame() {
    const std::uint64_t expected = std::reduce(group_sizes_.begin(), group_sizes_.end(), std::uint64_t{0});
    // QUIC repeats no datagram, but a forged repeat must not count as more than the frame.
    counted_.received += std::min(arrived_, expected);
    counted_.expected += expected;
    group_sizes_.clear();
    arrived_ = 0;
}

}  // namespace kelvoran::relay_quic
