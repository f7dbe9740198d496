#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <span>
#include <string>

#include "prask/decode/picture_decoder.h"
#include "prask/decode/vp9_headers.h"
#include "prask/errcode.h"

namespace prask {
namespace {

vpx_codec_iface_t* codec_of(bool is_vp9) {
    return is_vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

/// VP8 states a size in key frames alone. The decoder takes the size that this same reading gives, so what it says
/// is what the decoder will allocate.
std::int64_t vp8_stated_pixels(std::string_view frame) {
    vpx_codec_stream_info_t info{};
    info.sz = sizeof info;
    vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), reinterpret_cast<const std::uint8_t*>(frame.data()),
                               static_cast<unsigned>(frame.size()), &info);
    return std::int64_t{info.w} * info.h;
}

std::int64_t largest_stated(std::span<const std::string_view> frames) {
    std::int64_t largest = 0;
    for (const std::string_view frame : frames) {
        if (const auto size = vp9::stated_size(frame)) largest = std::max(largest, size->pixels());
    }
    return largest;
}

class VpxDecoder final : public PictureDecoder {
public:
    explicit VpxDecoder(CodecFormat format) : is_vp9_(format == CodecFormat::VP9) {}
    VpxDecoder(VpxDecoder&&) = delete;
    ~VpxDecoder() override { vpx_codec_destroy(&context_); }

    Result<> open() {
        const vpx_codec_dec_cfg_t config{.threads = decoder_thread_num(), .w = 0, .h = 0};
        TRY(check_status(vpx_codec_dec_init(&context_, codec(), &config, 0)));
        if (is_vp9_) TRY(check_status(vpx_codec_control(&context_, VP9D_SET_ROW_MT, 1)));
        return {};
    }

    Result<std::optional<Picture>> decode(std::string_view data, std::int64_t max_pixels) override {
        std::string indexed;
        if (is_vp9_) {
            const auto frames = vp9::frames_of(data);
            if (!frames) return fail("broken superframe index");
            TRY(check_stated_size(largest_stated(*frames), max_pixels));
            // Such a picture can't be shown, and would have cost twice the memory of one that can.
            if (std::ranges::any_of(*frames, vp9::deep_samples)) return fail("unsupported pixfmt: more than 8 bits");
            // Without an index the library would go on to decode whatever follows the end of the first frame.
            if (frames->size() == 1 && frames->front().size() == data.size()) data = indexed = vp9::indexed_alone(data);
        } else {
            TRY(check_stated_size(vp8_stated_pixels(data), max_pixels));
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        TRY(check_status(vpx_codec_decode(&context_, bytes, static_cast<unsigned>(data.size()), nullptr, 0)));

        const vpx_image_t* newest = nullptr;
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_image_t* image = vpx_codec_get_frame(&context_, &iterator)) newest = image;
        if (!newest) return std::nullopt;
        if (newest->fmt != VPX_IMG_FMT_I420 && newest->fmt != VPX_IMG_FMT_I444) {
            return fail("unsupported pixfmt: {:#x}", static_cast<int>(newest->fmt));
        }
        return Picture{.planes = {newest->planes[0], newest->planes[1], newest->planes[2]},
                       .strides = {newest->stride[0], newest->stride[1], newest->stride[2]},
                       .size = {static_cast<int>(newest->d_w), static_cast<int>(newest->d_h)},
                       .i444 = newest->fmt == VPX_IMG_FMT_I444};
    }

private:
    vpx_codec_iface_t* codec() const { return codec_of(is_vp9_); }

    /// The library has no limit of its own to set, so each frame's stated size is checked before it is given any.
    static Result<> check_stated_size(std::int64_t pixels, std::int64_t max_pixels) {
        if (pixels > max_pixels) return fail("unsupported picture size of {} pixels", pixels);
        return {};
    }

    bool is_vp9_;
    vpx_codec_ctx_t context_{};
};

}  // namespace

std::int64_t vpx_stated_pixels(CodecFormat format, std::string_view data) {
    if (format != CodecFormat::VP9) return vp8_stated_pixels(data);
    const auto frames = vp9::frames_of(data);
    return frames ? largest_stated(*frames) : 0;
}

Result<std::unique_ptr<PictureDecoder>> make_vpx_decoder(CodecFormat format) {
    auto decoder = std::make_unique<VpxDecoder>(format);
    TRY(decoder->open());
    return decoder;
}

}  // namespace prask
