#include "prask/record/recorder.h"

#include "base/message.h"
#include "prask/record/webm_recorder.h"

namespace prask {

Recorder::Recorder(RecorderContext context) : context_(std::move(context)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

void Recorder::write_message(const vadro::Message& message, int width, int height) {
    if (message.has_video_frame()) std::ignore = write_frame(message.video_frame(), width, height);
}

Result<> Recorder::write_frame(const vadro::VideoFrame& frame, int width, int height) {
    if (check_failed_) return fail("check failed");
    const CodecFormat format = codec_format_of(frame);
    if (format == CodecFormat::Unknown) return fail("unsupported frame type");
    if (is_h26x(format)) return fail("unsupported codec type");
    if (width <= 0 || height <= 0) return fail("the picture has no size yet");

    const Size size{width, height};
    TRY(check(size, format));
    for (const vadro::EncodedVideoFrame& encoded : encoded_frames(frame)->frames()) {
        TRY(check_pts(encoded, size, format));
        if (const auto written = file_->write_video(encoded); !written) {
            // The muxer is in no state to go on; the next key frame begins another file.
            file_.reset();
            return written;
        }
    }
    if (context_.tx) context_.tx({.kind = RecordState::Kind::NewFrame});
    return {};
}

/// Sees that a file for this size and format is open.
Result<> Recorder::check(Size size, CodecFormat format) {
    if (file_ && file_->holds(size, format)) return {};
    file_.reset();
    last_pts_.reset();
    auto file = WebmRecorder::create(context_, size, format);
    if (!file) {
        check_failed_ = true;
        LOG_ERROR("check failed: {}", file.error());
        return fail(file.error());
    }
    file_ = std::move(*file);
    return {};
}

Result<> Recorder::check_pts(const vadro::EncodedVideoFrame& frame, Size size, CodecFormat format) {
    if (!frame.key() && !last_pts_) return fail("first frame is not key frame");
    if (frame.pts() < 0) return fail("negative pts {}", frame.pts());
    if (frame.pts() < last_pts_.value_or(0)) {
        LOG_INFO("pts Some({}) -> {}, change record filename", *last_pts_, frame.pts());
        file_.reset();
        TRY(check(size, format));
    }
    last_pts_ = frame.pts();
    return {};
}

}  // namespace prask
