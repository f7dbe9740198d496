#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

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

/// The library's pictures, laid out as its own allocator lays them out, in buffers counted as they are allocated.
struct PictureAllocator {
    static Dav1dPicAllocator of(PictureBuffers& buffers) {
        return {.cookie = &buffers, .alloc_picture_callback = allocate, .release_picture_callback = release};
    }

    /// On the thread that decodes.
    static int allocate(Dav1dPicture* picture, void* cookie) {
        const Dav1dPictureParameters& p = picture->p;
        const bool deep = p.bpc > 8;
        const bool chroma = p.layout != DAV1D_PIXEL_LAYOUT_I400;
        const bool halved_rows = p.layout == DAV1D_PIXEL_LAYOUT_I420;
        const bool halved_columns = p.layout != DAV1D_PIXEL_LAYOUT_I444;
        const std::ptrdiff_t width = (p.w + 127) & ~127;
        const std::ptrdiff_t height = (p.h + 127) & ~127;
        std::ptrdiff_t luma_stride = width << (deep ? 1 : 0);
        std::ptrdiff_t chroma_stride = chroma ? luma_stride >> (halved_columns ? 1 : 0) : 0;
        // Rows a multiple of 1 KiB apart would meet in the same sets of a cache.
        if (luma_stride % 1024 == 0) luma_stride += DAV1D_PICTURE_ALIGNMENT;
        if (chroma && chroma_stride % 1024 == 0) chroma_stride += DAV1D_PICTURE_ALIGNMENT;
        const auto luma_size = static_cast<std::size_t>(luma_stride * height);
        const auto chroma_size = static_cast<std::size_t>(chroma_stride * (height >> (halved_rows ? 1 : 0)));
        const std::size_t size = luma_size + 2 * chroma_size + DAV1D_PICTURE_ALIGNMENT;

        std::uint8_t* data = static_cast<PictureBuffers*>(cookie)->take(size);
        if (!data) return DAV1D_ERR(ENOMEM);
        picture->data[0] = data;
        picture->data[1] = chroma ? data + luma_size : nullptr;
        picture->data[2] = chroma ? data + luma_size + chroma_size : nullptr;
        picture->stride[0] = luma_stride;
        picture->stride[1] = chroma_stride;
        picture->allocator_data = reinterpret_cast<void*>(size);
        return 0;
    }

    /// On any of the library's threads.
    static void release(Dav1dPicture* picture, void* cookie) {
        static_cast<PictureBuffers*>(cookie)->give_back(static_cast<std::uint8_t*>(picture->data[0]),
                                                        reinterpret_cast<std::size_t>(picture->allocator_data));
    }
};

/// The units of a frame that the library is given, joined, which it keeps until it has decoded their pictures: they
/// are counted in the decoder's account as its pictures are, for as long as it keeps them.
struct HeldUnits {
    std::shared_ptr<MemoryAccount> account;
    std::size_t size = 0;

    /// Empty where there are no units, and an error that `is` `std::errc::not_enough_memory` where the account
    /// can't take them.
    static Result<Dav1dData> join(std::span<const std::string_view> units,
                                  const std::shared_ptr<MemoryAccount>& account) {
        std::size_t size = 0;
        for (const std::string_view unit : units) size += unit.size();
        Dav1dData data{};
        if (size == 0) return data;
        if (!account->take(static_cast<std::int64_t>(size))) return fail(over_memory());
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(size));
        auto* held = new (std::nothrow) HeldUnits{account, size};
        if (!buffer || !held || dav1d_data_wrap(&data, buffer, size, release, held) < 0) {
            std::free(buffer);
            delete held;
            account->give(static_cast<std::int64_t>(size));
            return fail("dav1d_data_wrap");
        }
        std::uint8_t* next = buffer;
        for (const std::string_view unit : units) next = std::ranges::copy(unit, next).out;
        return data;
    }

    /// On any of the library's threads.
    static void release(const std::uint8_t* data, void* cookie) {
        std::free(const_cast<std::uint8_t*>(data));
        const std::unique_ptr<HeldUnits> held(static_cast<HeldUnits*>(cookie));
        held->account->give(static_cast<std::int64_t>(held->size));
    }
};

class Dav1dDecoder final : public PictureDecoder {
public:
    explicit Dav1dDecoder(std::shared_ptr<MemoryAccount> account) : account_(account), pictures_(std::move(account)) {}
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
        settings.allocator = PictureAllocator::of(pictures_);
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
        // The library keeps metadata with the pictures decoded after it, and needs none to show them.
        const std::int64_t most = std::max(av1::most_units(sequence_), av1::most_units(sequence));
        auto units = av1::picture_units(bytes, most);
        if (!units) return fail(units.error().context("dav1d"));
        sequence_ = sequence;
        if (auto sent = send(*units); !sent) {
            if (account_->take_refusal()) return fail(over_memory());
            return fail(std::move(sent).error());
        }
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
    Result<> send(std::span<const std::string_view> units) {
        Dav1dData data = TRY(HeldUnits::join(units, account_));
        if (!data.data) return {};
        const rt::Defer release([&] { dav1d_data_unref(&data); });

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

    std::shared_ptr<MemoryAccount> account_;
    PictureBuffers pictures_;  ///< Outlives the library, which gives its pictures back as it closes.
    Dav1dContext* context_ = nullptr;
    Dav1dPicture newest_{};
    std::optional<av1::Sequence> sequence_;  ///< The newest that the library has been given.
};

}  // namespace

std::int64_t av1_stated_pixels(std::string_view data) {
    std::optional<av1::Sequence> sequence;
    return av1::stated_pixels(data, sequence);
}

Result<std::unique_ptr<PictureDecoder>> make_dav1d_decoder(std::shared_ptr<MemoryAccount> account) {
    auto decoder = std::make_unique<Dav1dDecoder>(std::move(account));
    TRY(decoder->open());
    return decoder;
}

}  // namespace prask
