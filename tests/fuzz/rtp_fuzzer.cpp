// The packets of a WebRTC connection: RTCP, channel openings, and RTP into each codec's frame assembler.

#include "fuzzer.h"
#include "rtc/rtp/nack.h"
#include "rtc/sctp/dcep.h"
#include "transport/webrtc_video/assembler.h"

namespace {

namespace video = kelvoran::webrtc_video;

constexpr std::uint32_t SSRC = 1;
constexpr std::uint8_t META_ID = 1;
constexpr std::uint8_t GIVE_UP = 0x01;

void receive(ByteView input, video::Codec codec) {
    video::Assembler assembler(codec, META_ID);
    rtc::ReceiveLog log;
    Instant now{};

    fuzz::Script script(input);
    while (const auto step = script.next()) {
        now += 1ms;
        if (step->control & GIVE_UP) assembler.give_up(now);
        std::ignore = rtc::parse_channel_control(step->packet);
        if (rtc::is_rtcp(step->packet)) {
            std::ignore = rtc::parse_nacks(step->packet, SSRC);
        } else if (auto packet = rtc::parse_rtp(step->packet)) {
            fuzz::require(rtc::parse_rtp(rtc::write_rtp(*packet)) == packet);
            log.add(packet->sequence);
            std::ignore = rtc::write_nack(SSRC, packet->ssrc, log.missing());
            assembler.push(std::move(*packet), now);
        }
    }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const video::CodecInfo& info : video::all_codecs()) receive(fuzz::view(data, size), info.codec);
    return 0;
}
