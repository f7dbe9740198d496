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

/// VP8 keeps four pictures of the size of its key frame, each with a border of 32 pixels on every side, whatever
/// the stream, and takes them at once; its library lets no other allocator in.
std::int64_t vp8_pictures_bytes(std::int64_t pixels, std::int64_t width, std::int64_t height) {
    constexpr std::int64_t PICTURES = 4;
    constexpr std::int64_t BORDER = 32;
    if (pixels <= 0) return 0;
    const auto aligned = [](std::int64_t side) { return (side + 15) / 16 * 16 + 2 * BORDER; };
    return PICTURES * aligned(width) * aligned(height) * 3 / 2;
}

/// For the library's frame buffer functions.
int get_frame_buffer(void* opaque, std::size_t min_size, vpx_codec_frame_buffer_t* frame) {
    std::uint8_t* data = static_cast<PictureBuffers*>(opaque)->take(min_size);
    if (!data) return -1;
    // The library gives back only a buffer that has something of its own to be told by.
    *frame = {.data = data, .size = min_size, .priv = data};
    return 0;
}

int release_frame_buffer(void* opaque, vpx_codec_frame_buffer_t* frame) {
    if (frame->data) static_cast<PictureBuffers*>(opaque)->give_back(frame->data, frame->size);
    return 0;
}

class VpxDecoder final : public PictureDecoder {
public:
    VpxDecoder(CodecFormat format, std::shared_ptr<MemoryAccount> account)
        : is_vp9_(format == CodecFormat::VP9), account_(account), buffers_(std::move(account)) {}
    VpxDecoder(VpxDecoder&&) = delete;
    ~VpxDecoder() override {
        vpx_codec_destroy(&context_);
        account_->give(vp8_pictures_);
    }

    Result<> open() {
        const vpx_codec_dec_cfg_t config{.threads = decoder_thread_num(), .w = 0, .h = 0};
        TRY(check_status(vpx_codec_dec_init(&context_, codec(), &config, 0)));
        if (is_vp9_) {
            TRY(check_status(vpx_codec_control(&context_, VP9D_SET_ROW_MT, 1)));
            TRY(check_status(
                vpx_codec_set_frame_buffer_functions(&context_, get_frame_buffer, release_frame_buffer, &buffers_)));
        }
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
            TRY(take_vp8_pictures(data));
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        const vpx_codec_err_t status =
            vpx_codec_decode(&context_, bytes, static_cast<unsigned>(data.size()), nullptr, 0);
        if (status != VPX_CODEC_OK && account_->take_refusal()) return fail(over_memory());
        TRY(check_status(status));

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

    /// Before a key frame of a larger size than the library holds pictures of, which it replaces them with.
    Result<> take_vp8_pictures(std::string_view frame) {
        vpx_codec_stream_info_t info{};
        info.sz = sizeof info;
        vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), reinterpret_cast<const std::uint8_t*>(frame.data()),
                                   static_cast<unsigned>(frame.size()), &info);
        const std::int64_t bytes = vp8_pictures_bytes(std::int64_t{info.w} * info.h, info.w, info.h);
        if (bytes <= vp8_pictures_) return {};
        if (!account_->take(bytes - vp8_pictures_)) return fail(over_memory());
        vp8_pictures_ = bytes;
        return {};
    }

    /// The library has no limit of its own to set, so each frame's stated size is checked before it is given any.
    static Result<> check_stated_size(std::int64_t pixels, std::int64_t max_pixels) {
        if (pixels > max_pixels) return fail("unsupported picture size of {} pixels", pixels);
        return {};
    }

    bool is_vp9_;
    std::shared_ptr<MemoryAccount> account_;
    PictureBuffers buffers_;  ///< Outlives the library, which gives its buffers back as it closes.
    std::int64_t vp8_pictures_ = 0;
    vpx_codec_ctx_t context_{};
};

}  // namespace

std::int64_t vpx_stated_pixels(CodecFormat format, std::string_view data) {
    if (format != CodecFormat::VP9) return vp8_stated_pixels(data);
    const auto frames = vp9::frames_of(data);
    return frames ? largest_stated(*frames) : 0;
}

Result<std::unique_ptr<PictureDecoder>> make_vpx_decoder(CodecFormat format, std::shared_ptr<MemoryAccount> account) {
    auto decoder = std::make_unique<VpxDecoder>(format, std::move(account));
    TRY(decoder->open());
    return decoder;
}

}  // namespace prask
