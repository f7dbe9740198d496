#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "prask/decode/av1_headers.h"
#include "prask/decode/picture_decoder.h"
#include "rt/owner.h"

namespace prask {
namespace {

constexpr int NOT_YET = DAV1D_ERR(EAGAIN);

Result<> check_supported(const Dav1dPictureParameters& picture) {
    constexpr std::array LAYOUTS{"I400", "I420", "I422", "I444"};
    const bool known = picture.layout == DAV1D_PIXEL_LAYOUT_I420 || picture.layout == DAV1D_PIXEL_LAYOUT_I444;
    if (known && picture.bpc == 8) return {};
    return fail("dav1d: unsupported picture {} {} bpc", LAYOUTS.at(picture.layout), picture.bpc);
}

class Dav1dDecoder final : public PictureDecoder {
public:
    Dav1dDecoder() = default;
    Dav1dDecoder(Dav1dDecoder&&) = delete;

    ~Dav1dDecoder() override {
        dav1d_picture_unref(&newest_);
        if (context_) dav1d_close(&context_);
    }

    Result<> open() {
        Dav1dSettings settings;
        dav1d_default_settings(&settings);
        settings.n_threads = static_cast<int>(decoder_thread_num());
        settings.max_frame_delay = 1;
        settings.frame_size_limit = MAX_DECODED_PIXELS;
        settings.logger.callback = nullptr;
        if (const int status = dav1d_open(&context_, &settings); status < 0) return fail("dav1d_open: {}", status);
        return {};
    }

    Result<std::optional<Picture>> decode(std::string_view bytes, std::int64_t max_pixels) override {
        dav1d_picture_unref(&newest_);
        // The library's own limit is set once, when it opens. A frame's header is laid out by a sequence header that
        // an earlier frame may have brought.
        std::optional<av1::Sequence> sequence = sequence_;
        if (const std::int64_t pixels = av1::stated_pixels(bytes, sequence); pixels > max_pixels) {
            return fail("unsupported picture size of {} pixels", pixels);
        }
        // Such a picture can't be shown, and would have cost twice the memory of one that can.
        if (sequence && sequence->deep_samples) return fail("dav1d: unsupported picture of more than 8 bpc");
        sequence_ = sequence;
        TRY(send(bytes));
        if (!newest_.data[0]) return std::nullopt;
        TRY(check_supported(newest_.p));

        const auto plane = [this](int index) { return static_cast<const std::uint8_t*>(newest_.data[index]); };
        const auto chroma_stride = static_cast<int>(newest_.stride[1]);
        return Picture{.planes = {plane(0), plane(1), plane(2)},
                       .strides = {static_cast<int>(newest_.stride[0]), chroma_stride, chroma_stride},
                       .size = {newest_.p.w, newest_.p.h},
                       .i444 = newest_.p.layout == DAV1D_PIXEL_LAYOUT_I444};
    }

    std::optional<std::int64_t> stated_pixels(std::span<const std::string_view> frames) const override {
        std::optional<av1::Sequence> sequence = sequence_;
        std::int64_t largest = 0;
        for (const std::string_view frame : frames) {
            largest = std::max(largest, av1::stated_pixels(frame, sequence));
            // `decode` refuses such a sequence, and is given nothing after it.
            if (sequence && sequence->deep_samples) break;
        }
        return largest;
    }

private:
    Result<> send(std::string_view bytes) {
        Dav1dData data{};
        std::uint8_t* buffer = dav1d_data_create(&data, bytes.size());
        if (!buffer) return fail("dav1d_data_create");
        const rt::Defer release([&] { dav1d_data_unref(&data); });
        std::memcpy(buffer, bytes.data(), bytes.size());

        while (data.sz > 0) {
            const int status = dav1d_send_data(context_, &data);
            if (status < 0 && status != NOT_YET) return fail("dav1d_send_data: {}", status);
            const bool progressed = TRY(drain());
            if (status == NOT_YET && !progressed) return fail("dav1d: no progress");
        }
        return {};
    }

    /// Takes every picture that is ready, keeps the last, and tells whether there was one.
    Result<bool> drain() {
        for (bool any = false;; any = true) {
            Dav1dPicture picture{};
            const int status = dav1d_get_picture(context_, &picture);
            if (status == NOT_YET) return any;
            if (status < 0) return fail("dav1d_get_picture: {}", status);
            dav1d_picture_unref(&newest_);
            newest_ = picture;
        }
    }

    Dav1dContext* context_ = nullptr;
    Dav1dPicture newest_{};
    std::optional<av1::Sequence> sequence_;  ///< The newest that the library has been given.
};

}  // namespace

std::int64_t av1_stated_pixels(std::string_view data) {
    std::optional<av1::Sequence> sequence;
    return av1::stated_pixels(data, sequence);
}

Result<std::unique_ptr<PictureDecoder>> make_dav1d_decoder() {
    auto decoder = std::make_unique<Dav1dDecoder>();
    TRY(decoder->open());
    return decoder;
}

}  // namespace prask
