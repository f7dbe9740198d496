#include "prask/codec_format.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/message.h"

namespace prask {
namespace {

using vadro::VideoFrame;

struct Member {
    std::string_view name;
    std::string_view short_name;
    VideoFrame::UnionCase tag;
    const vadro::EncodedVideoFrames& (VideoFrame::*get)() const;
    vadro::EncodedVideoFrames* (VideoFrame::*make)();
};

// In the order of `CodecFormat`.
constexpr std::array MEMBERS{
    Member{"VP8", "vp8", VideoFrame::kVp8S, &VideoFrame::vp8s, &VideoFrame::mutable_vp8s},
    Member{"VP9", "vp9", VideoFrame::kVp9S, &VideoFrame::vp9s, &VideoFrame::mutable_vp9s},
    Member{"AV1", "av1", VideoFrame::kAv1S, &VideoFrame::av1s, &VideoFrame::mutable_av1s},
    Member{"H264", "h264", VideoFrame::kH264S, &VideoFrame::h264s, &VideoFrame::mutable_h264s},
    Member{"H265", "h265", VideoFrame::kH265S, &VideoFrame::h265s, &VideoFrame::mutable_h265s},
};
static_assert(MEMBERS.size() == std::to_underlying(CodecFormat::Unknown));

const Member& member_of(CodecFormat format) {
    return MEMBERS.at(std::to_underlying(format));
}

}  // namespace

std::string_view to_string(CodecFormat format) {
    return format == CodecFormat::Unknown ? "Unknown" : member_of(format).name;
}

std::string_view short_name(CodecFormat format) {
    return format == CodecFormat::Unknown ? "unknown" : member_of(format).short_name;
}

CodecFormat codec_format_of(const VideoFrame& frame) {
    return static_cast<CodecFormat>(std::ranges::find(MEMBERS, frame.union_case(), &Member::tag) - MEMBERS.begin());
}

const vadro::EncodedVideoFrames* encoded_frames(const VideoFrame& frame) {
    return encoded_of(frame).frames;
}

Encoded encoded_of(const VideoFrame& frame) {
    const CodecFormat format = codec_format_of(frame);
    return {format, format == CodecFormat::Unknown ? nullptr : &(frame.*member_of(format).get)()};
}

vadro::EncodedVideoFrames& mutable_encoded_frames(VideoFrame& frame, CodecFormat format) {
    return *(frame.*member_of(format).make)();
}

bool contains_key_frame(const VideoFrame& frame) {
    const auto* encoded = encoded_frames(frame);
    return encoded && std::ranges::any_of(encoded->frames(), &vadro::EncodedVideoFrame::key);
}

}  // namespace prask
