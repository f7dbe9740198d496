#include "transport/webrtc_video/codec.h"

#include <array>

#include "base/message.h"
#include "rt/text.h"

namespace kelvoran::webrtc_video {
namespace {

constexpr std::array<CodecInfo, 4> CODECS{{
    {Codec::Av1, "Av1", "AV1", 45, "", rtc::packetize_av1, rtc::depacketize_av1},
    {Codec::Vp9, "Vp9", "VP9", 98, "profile-id=0", rtc::packetize_vp9, rtc::depacketize_vp9},
    {Codec::Vp8, "Vp8", "VP8", 96, "", rtc::packetize_vp8, rtc::depacketize_vp8},
    {Codec::H264, "H264", "H264", 102, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
     rtc::packetize_h264, rtc::depacketize_h264},
}};

}  // namespace

std::span<const CodecInfo> all_codecs() {
    return CODECS;
}

const CodecInfo& info_of(Codec codec) {
    return CODECS[std::to_underlying(codec)];
}

rtc::VideoFormat capability(Codec codec) {
    const CodecInfo& info = info_of(codec);
    return {info.payload_type, std::string(info.encoding), std::string(info.parameters)};
}

std::optional<Codec> codec_named(std::string_view encoding) {
    for (const CodecInfo& info : CODECS) {
        if (rt::equals_ignore_case(info.encoding, encoding)) return info.codec;
    }
    return std::nullopt;
}

std::optional<Codec> track_codec_of(const vadro::VideoFrame& frame) {
    if (frame.av1s().frames_size() == 1) return Codec::Av1;
    if (frame.vp9s().frames_size() == 1) return Codec::Vp9;
    if (frame.vp8s().frames_size() == 1) return Codec::Vp8;
    if (frame.h264s().frames_size() == 1) return Codec::H264;
    return std::nullopt;
}

vadro::EncodedVideoFrame& only_picture(vadro::VideoFrame& frame) {
    if (frame.has_av1s()) return *frame.mutable_av1s()->mutable_frames(0);
    if (frame.has_vp9s()) return *frame.mutable_vp9s()->mutable_frames(0);
    if (frame.has_vp8s()) return *frame.mutable_vp8s()->mutable_frames(0);
    return *frame.mutable_h264s()->mutable_frames(0);
}

}  // namespace kelvoran::webrtc_video
