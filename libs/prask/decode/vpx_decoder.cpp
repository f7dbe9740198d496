#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "prask/decode/picture_decoder.h"
#include "prask/errcode.h"

namespace prask {
namespace {

vpx_codec_iface_t* codec_of(bool is_vp9) {
    return is_vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

/// Key frames say what size they are.
std::int64_t stated_pixels(vpx_codec_iface_t* codec, const std::uint8_t* bytes, unsigned size) {
    vpx_codec_stream_info_t info{};
    info.sz = sizeof info;
    vpx_codec_peek_stream_info(codec, bytes, size, &info);
    return std::int64_t{info.w} * info.h;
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
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        const auto size = static_cast<unsigned>(data.size());
        TRY(check_stated_size(bytes, size, max_pixels));
        TRY(check_status(vpx_codec_decode(&context_, bytes, size, nullptr, 0)));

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

    /// The library has no limit of its own to set, but tells what size a key frame claims.
    Result<> check_stated_size(const std::uint8_t* bytes, unsigned size, std::int64_t max_pixels) const {
        if (const std::int64_t pixels = stated_pixels(codec(), bytes, size); pixels > max_pixels) {
            return fail("unsupported picture size of {} pixels", pixels);
        }
        return {};
    }

    bool is_vp9_;
    vpx_codec_ctx_t context_{};
};

}  // namespace

std::int64_t vpx_stated_pixels(CodecFormat format, std::string_view data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    return stated_pixels(codec_of(format == CodecFormat::VP9), bytes, static_cast<unsigned>(data.size()));
}

Result<std::unique_ptr<PictureDecoder>> make_vpx_decoder(CodecFormat format) {
    auto decoder = std::make_unique<VpxDecoder>(format);
    TRY(decoder->open());
    return decoder;
}

}  // namespace prask
