// The video codecs, and which member of a `VideoFrame` carries each.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace vadro {
class EncodedVideoFrames;
class VideoFrame;
}  // namespace vadro

namespace prask {

enum class CodecFormat : std::uint8_t { VP8, VP9, AV1, H264, H265, Unknown };

/// The enumerator's name, which is also how a format is logged.
std::string_view to_string(CodecFormat format);

/// The name in lower case, as options and file names have it.
std::string_view short_name(CodecFormat format);

constexpr bool is_vpx(CodecFormat format) {
    return format == CodecFormat::VP8 || format == CodecFormat::VP9;
}

constexpr bool is_h26x(CodecFormat format) {
    return format == CodecFormat::H264 || format == CodecFormat::H265;
}

/// `Unknown` for a frame of raw pixels, or of nothing.
CodecFormat codec_format_of(const vadro::VideoFrame& frame);

/// The frame's encoded pictures, whatever their codec; null when its format is `Unknown`.
const vadro::EncodedVideoFrames* encoded_frames(const vadro::VideoFrame& frame);

/// A frame's format and its encoded pictures, found together.
struct Encoded {
    CodecFormat format;
    const vadro::EncodedVideoFrames* frames;  ///< Null when the format is `Unknown`.
};
Encoded encoded_of(const vadro::VideoFrame& frame);

/// Makes `frame` one of `format`, which must be known, and gives the list to fill.
vadro::EncodedVideoFrames& mutable_encoded_frames(vadro::VideoFrame& frame, CodecFormat format);

bool contains_key_frame(const vadro::VideoFrame& frame);

}  // namespace prask

template <>
struct fmt::formatter<prask::CodecFormat> : formatter<std::string_view> {
    auto format(prask::CodecFormat value, format_context& out) const {
        return formatter<std::string_view>::format(to_string(value), out);
    }
};
