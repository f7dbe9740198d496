#include "transport/webrtc_video/assembler.h"

#include <algorithm>

#include "base/message.h"
#include "vadro_common/wire.h"

namespace kelvoran::webrtc_video {
namespace {

constexpr size_t MAX_PACKETS = 4096;

/// Leaves room below the first packet for those that it overtook.
constexpr uint64_t FIRST_CYCLE = uint64_t{1} << 32;

}  // namespace

Assembler::Outcomes Assembler::push(rtc::RtpPacket packet, Instant now) {
    const uint64_t number = extend(packet.sequence);
    if (start_ && number < *start_) return {};
    if (!start_ && begins_frame(packet)) start_ = number;
    if (!packets_.insert_or_assign(number, std::move(packet)).second) checked_ = 0;

    Outcomes outcomes;
    drain(outcomes);
    if (packets_.size() > MAX_PACKETS) abandon_frame(outcomes);
    update_stall(now, !outcomes.empty());
    return outcomes;
}

Assembler::Outcomes Assembler::give_up(Instant now) {
    Outcomes outcomes;
    abandon_frame(outcomes);
    update_stall(now, true);
    return outcomes;
}

uint64_t Assembler::extend(uint16_t sequence) {
    const uint64_t reference = highest_.value_or(FIRST_CYCLE + sequence);
    const uint64_t number = reference + static_cast<int16_t>(sequence - static_cast<uint16_t>(reference));
    highest_ = std::max(reference, number);
    return number;
}

std::optional<uint64_t> Assembler::find_frame_start(Packets::const_iterator from) const {
    const auto found =
        std::find_if(from, packets_.end(), [&](const auto& entry) { return begins_frame(entry.second); });
    return found == packets_.end() ? std::nullopt : std::optional(found->first);
}

std::optional<uint64_t> Assembler::complete_frame_end() {
    for (auto next = packets_.find(*start_ + checked_); next != packets_.end(); ++next, ++checked_) {
        const auto& [number, packet] = *next;
        if (number != *start_ + checked_ || begins_frame(packet) != (checked_ == 0)) break;
        if (packet.marker) return number;
    }
    return std::nullopt;
}

void Assembler::drain(Outcomes& outcomes) {
    while (start_) {
        packets_.erase(packets_.begin(), packets_.lower_bound(*start_));
        const auto last = complete_frame_end();
        if (!last) return;
        outcomes.push_back(build_frame(*last));
        start_ = *last + 1;
        checked_ = 0;
    }
}

void Assembler::abandon_frame(Outcomes& outcomes) {
    start_ = find_frame_start(start_ ? packets_.upper_bound(*start_) : packets_.begin());
    checked_ = 0;
    if (!start_) packets_.clear();
    outcomes.emplace_back(std::nullopt);
    drain(outcomes);
}

Assembler::Outcome Assembler::build_frame(uint64_t last) const {
    vadro::Message message;
    vadro::VideoFrame& frame = *message.mutable_video_frame();
    const Bytes& meta = *packets_.begin()->second.extension(meta_id_);
    if (!vadro_common::merge_from_bytes(meta, frame) || !track_codec_of(frame)) return std::nullopt;

    std::vector<ByteView> payloads;
    for (const auto& [number, packet] : packets_) {
        if (number > last) break;
        payloads.push_back(packet.payload);
    }
    auto data = info_of(codec_).depacketize(payloads);
    if (!data) return std::nullopt;

    vadro::EncodedVideoFrame& picture = only_picture(frame);
    picture.set_data(std::move(*data));
    LOG_TRACE("track frame pts {}: {} packets assembled at {}", picture.pts(), payloads.size(), rt::unix_millis());
    return vadro_common::write_to_bytes(message);
}

// Packets that keep arriving behind a hole must not put off giving up on it.
void Assembler::update_stall(Instant now, bool progressed) {
    if (packets_.empty()) {
        stall_since_.reset();
        gap_ = false;
        return;
    }
    const uint64_t lowest = start_.value_or(packets_.begin()->first);
    const bool contiguous = packets_.rbegin()->first - lowest + 1 == packets_.size();
    if (progressed || contiguous || !gap_) stall_since_ = now;
    gap_ = !contiguous;
}

}  // namespace kelvoran::webrtc_video
