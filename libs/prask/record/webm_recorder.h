// One webm file of one size and codec.
#pragma once

#include <filesystem>
#include <memory>

#include "prask/record/recorder.h"

struct AVFormatContext;

namespace prask {

class WebmRecorder {
public:
    static Result<std::unique_ptr<WebmRecorder>> create(const RecorderContext& context, Size size, CodecFormat format);

    WebmRecorder(WebmRecorder&&) = delete;
    /// Finishes the file, or deletes one that is empty or shorter than a second.
    ~WebmRecorder();

    bool holds(Size size, CodecFormat format) const { return size == size_ && format == format_; }

    /// Frames are skipped until the first key frame.
    Result<> write_video(const vadro::EncodedVideoFrame& frame);

private:
    struct CloseMuxer {
        void operator()(AVFormatContext* muxer) const;
    };
    using Muxer = std::unique_ptr<AVFormatContext, CloseMuxer>;

    WebmRecorder(const RecorderContext& context, std::filesystem::path path, Muxer muxer, Size size,
                 CodecFormat format);

    Result<> write_header(const vadro::EncodedVideoFrame& key_frame);

    std::function<void(const RecordState&)> tx_;
    std::filesystem::path path_;
    Muxer muxer_;
    Size size_;
    CodecFormat format_;
    Instant start_ = Clock::now();
    std::optional<std::int64_t> first_pts_;  ///< Known once the header is written.
};

/// Says whose recording it is, of what, and when it began.
std::string recording_file_name(const RecorderContext& context, CodecFormat format,
                                std::chrono::system_clock::time_point now);

}  // namespace prask
