extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <utility>

#include "prask/decode/picture_decoder.h"
#include "prask/decode/wavefront.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

using AvFrame = rt::Handle<AVFrame, av_frame_free>;

/// The library counts each row of a picture as if widened to a multiple of as much as 64 pixels.
constexpr std::int64_t ROW_PADDING = std::int64_t{64} * 8192;

const AVCodec* find_codec(CodecFormat format) {
    return avcodec_find_decoder(format == CodecFormat::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

Result<Picture> picture_of(const AVFrame& frame) {
    // The library would paper over damage and carry it into every later picture; an error gets us a key frame.
    if (frame.decode_error_flags || frame.flags & AV_FRAME_FLAG_CORRUPT) return fail("the picture is damaged");
    const bool i444 = frame.format == AV_PIX_FMT_YUV444P;
    if (!i444 && frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) {
        return fail("unsupported pixfmt: {}", frame.format);
    }
    return Picture{.planes = {frame.data[0], frame.data[1], frame.data[2]},
                   .strides = {frame.linesize[0], frame.linesize[1], frame.linesize[2]},
                   .size = {frame.width, frame.height},
                   .i444 = i444};
}

class H26xDecoder final : public PictureDecoder {
public:
    explicit H26xDecoder(CodecFormat codec) : codec_(codec) {}

    Result<> open(const AVCodec* codec) {
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_ || !packet_ || !newest_ || !incoming_) return fail(errcode(AVERROR(ENOMEM)));
        // Threads that each took a frame would each add a frame of delay.
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = static_cast<int>(decoder_thread_num());
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->err_recognition = AV_EF_EXPLODE;
        context_->max_pixels = MAX_DECODED_PIXELS;
        context_->log_level_offset = AV_LOG_TRACE;  // Silences it: failures reach our own log as errors.
        TRY(check_status(avcodec_open2(context_.get(), codec, nullptr)));
        // Its slice threads can wait on each other for ever, which those of H.264 never do.
        if (codec_ == CodecFormat::H265) give_each_thread_its_rows(*context_);
        return {};
    }

    Result<std::optional<Picture>> decode(std::string_view data, std::int64_t max_pixels) override {
        av_frame_unref(newest_.get());
        if (const std::int64_t pixels = h26x_stated_pixels(codec_, data); pixels > max_pixels) {
            return fail("unsupported picture size of {} pixels", pixels);
        }
        // What the reading above may have missed the library refuses, though only once it has taken some memory.
        context_->max_pixels = max_pixels + ROW_PADDING;
        TRY(send(data));

        int status = 0;
        while ((status = avcodec_receive_frame(context_.get(), incoming_.get())) == 0) std::swap(newest_, incoming_);
        if (status != AVERROR(EAGAIN)) return fail(errcode(status));
        if (!newest_->data[0]) return std::nullopt;
        return picture_of(*newest_);
    }

private:
    Result<> send(std::string_view data) {
        // A copy, because the library reads a little past the end.
        TRY(check_status(av_new_packet(packet_.get(), static_cast<int>(data.size()))));
        std::memcpy(packet_->data, data.data(), data.size());
        const int status = avcodec_send_packet(context_.get(), packet_.get());
        av_packet_unref(packet_.get());
        return check_status(status);
    }

    CodecFormat codec_;
    rt::Handle<AVCodecContext, avcodec_free_context> context_;
    rt::Handle<AVPacket, av_packet_free> packet_{av_packet_alloc()};
    AvFrame newest_{av_frame_alloc()};
    AvFrame incoming_{av_frame_alloc()};
};

}  // namespace

bool has_h26x_decoder(CodecFormat format) {
    return find_codec(format) != nullptr;
}

Result<std::unique_ptr<PictureDecoder>> make_h26x_decoder(CodecFormat format) {
    const AVCodec* codec = find_codec(format);
    if (!codec) return fail(errcode(AVERROR_DECODER_NOT_FOUND));
    auto decoder = std::make_unique<H26xDecoder>(format);
    TRY(decoder->open(codec));
    return decoder;
}

}  // namespace prask
