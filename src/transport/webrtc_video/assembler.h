// Puts the video track's RTP packets back together into frames.
//
// A frame begins at the packet that carries the meta extension and ends at the next one with the marker bit.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "rtc/rtp/packet.h"
#include "transport/webrtc_video/codec.h"

namespace kelvoran::webrtc_video {

class Assembler {
public:
    /// An encoded `Message` that holds a frame, or nothing for a frame that is lost.
    using Outcome = std::optional<Bytes>;
    using Outcomes = std::vector<Outcome>;

    Assembler(Codec codec, uint8_t meta_id) : codec_(codec), meta_id_(meta_id) {}

    Outcomes push(rtc::RtpPacket packet, Instant now);

    /// Abandons the frame that blocks the others: one loss, then whatever was complete behind it.
    Outcomes give_up(Instant now);

    /// Since when it has been waiting: for the oldest hole, or else for the next packet. Nothing while it is empty.
    std::optional<Instant> stall_since() const { return stall_since_; }

private:
    /// By sequence numbers that never wrap.
    using Packets = std::map<uint64_t, rtc::RtpPacket>;

    uint64_t extend(uint16_t sequence);
    bool begins_frame(const rtc::RtpPacket& packet) const { return packet.extension(meta_id_) != nullptr; }
    std::optional<uint64_t> find_frame_start(Packets::const_iterator from) const;
    /// The number of the last packet of the frame at the front, if all of it is there.
    std::optional<uint64_t> complete_frame_end();
    void drain(Outcomes& outcomes);
    void abandon_frame(Outcomes& outcomes);
    Outcome build_frame(uint64_t last) const;
    void update_stall(Instant now, bool progressed);

    const Codec codec_;
    const uint8_t meta_id_;
    Packets packets_;
    std::optional<uint64_t> highest_;
    /// Where the next frame to hand out begins.
    std::optional<uint64_t> start_;
    /// How many packets from `start_` on are known to be there, so that a large frame is walked only once.
    uint64_t checked_ = 0;
    std::optional<Instant> stall_since_;
    bool gap_ = false;
};

}  // namespace kelvoran::webrtc_video
