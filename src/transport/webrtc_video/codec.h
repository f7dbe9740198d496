// The codecs that the video track can carry, and how each appears in SDP, in RTP and in a `VideoFrame`.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rtc/rtp/payload.h"
#include "rtc/sdp/description.h"

namespace vadro {
class EncodedVideoFrame;
class VideoFrame;
}  // namespace vadro

namespace kelvoran::webrtc_video {

enum class Codec { Av1, Vp9, Vp8, H264 };

struct CodecInfo {
    Codec codec;
    /// For the log.
    std::string_view name;
    std::string_view encoding;
    uint8_t payload_type;
    std::string_view parameters;
    std::vector<Bytes> (*packetize)(const rtc::PayloadFrame&, size_t max_size);
    std::optional<Bytes> (*depacketize)(rtc::Payloads);
};

/// In the order in which they are offered.
std::span<const CodecInfo> all_codecs();
const CodecInfo& info_of(Codec codec);
rtc::VideoFormat capability(Codec codec);

/// Ignores case.
std::optional<Codec> codec_named(std::string_view encoding);

/// Nothing unless `frame` is of the only kind that the track carries: exactly one picture in one of these codecs.
std::optional<Codec> track_codec_of(const vadro::VideoFrame& frame);

/// The one picture of a frame for which `track_codec_of` gives a codec.
vadro::EncodedVideoFrame& only_picture(vadro::VideoFrame& frame);

}  // namespace kelvoran::webrtc_video
