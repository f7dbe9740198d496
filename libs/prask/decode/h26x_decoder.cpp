extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "platform/memory.h"
#include "prask/decode/h26x_units.h"
#include "prask/decode/picture_decoder.h"
#include "prask/decode/wavefront.h"
#include "prask/errcode.h"
#include "rt/owner.h"

namespace prask {
namespace {

using AvFrame = rt::Handle<AVFrame, av_frame_free>;
using Context = rt::Handle<AVCodecContext, avcodec_free_context>;

/// The library counts each row of a picture as if widened to a multiple of as much as 64 pixels.
constexpr std::int64_t ROW_PADDING = std::int64_t{64} * 8192;

/// What the library keeps of the largest packet that it has split, until it is closed: some 4.2 kB for each unit of
/// H.264 and 4.7 kB of H.265, and a copy of its bytes without those that kept a start code out of them, beside the
/// places of those in a table that doubles as it grows.
constexpr std::int64_t BYTES_PER_UNIT = 5 << 10;
constexpr std::int64_t BYTES_PER_BYTE = 4;

/// Besides its slices, at most one for each block of the largest picture, a packet may hold every parameter set that
/// a stream can: H.264's 32 of sequences and 256 of pictures, which H.265's 96 are fewer than, and the two ends.
constexpr std::int64_t UNITS_BESIDE_SLICES = 32 + 256 + 2;

/// How much more than a packet needs the library may keep of a larger one before, at a key frame that needs nothing
/// before it, it is opened anew to let go of that: as every display may keep this, it must stay small.
constexpr std::int64_t KEPT_BEYOND_NEED = 16 << 20;

/// Whether the library needs a unit to make pictures: slices, parameter sets, and the ends of a sequence and of the
/// stream, after which it orders pictures anew. The rest only tells of pictures, or extends them in ways the library
/// doesn't decode (supplemental information, delimiters of access units, filler, the units of other layers), and the
/// library would keep the largest packet's all the same.
bool makes_pictures(CodecFormat codec, unsigned type) {
    if (codec == CodecFormat::H265) {
        return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 34) || type == 36 || type == 37;
    }
    return (type >= 1 && type <= 5) || type == 7 || type == 8 || type == 10 || type == 11;
}

/// Calls `visit` with each unit of `data` that the library needs, as `for_each_unit` does.
template <typename Visit>
void for_each_needed_unit(CodecFormat codec, std::string_view data, Visit visit) {
    for_each_unit(data, [&](std::string_view unit) {
        if (!unit.empty() && makes_pictures(codec, unit_type(codec, unit))) visit(unit);
    });
}

/// Whether `data` is a key frame that needs nothing the library was given before it: a picture that refers to none
/// that came before, and the parameter sets of its stream, as the key frames of the usual encoders repeat them.
bool starts_anew(CodecFormat codec, std::string_view data) {
    const bool h265 = codec == CodecFormat::H265;
    bool video = !h265;
    bool sequence = false;
    bool picture = false;
    bool refreshes = false;
    for_each_unit(data, [&](std::string_view unit) {
        if (unit.empty()) return;
        const unsigned type = unit_type(codec, unit);
        video = video || (h265 && type == 32);
        sequence = sequence || type == (h265 ? 33 : 7);
        picture = picture || type == (h265 ? 34 : 8);
        // In H.265 only the two kinds of instant refresh: the pictures that may follow another random access point,
        // to be shown before it, would be lost where nothing came before it.
        refreshes = refreshes || (h265 ? type == 19 || type == 20 : type == 5);
    });
    return video && sequence && picture && refreshes;
}

constexpr std::string_view START_CODE{"\0\0\1", 3};

const AVCodec* find_codec(CodecFormat format) {
    return avcodec_find_decoder(format == CodecFormat::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

/// The tables that the library keeps beside each picture, of motion and of the blocks it refers to, in bytes. It sizes
/// them by the picture's blocks, as laid out in the coded size that it asks a picture for.
std::int64_t tables_of_picture(CodecFormat codec, const H26xStated& layout, std::int64_t width, std::int64_t height) {
    if (codec == CodecFormat::H264) {
        const std::int64_t columns = (width + 15) / 16;
        const std::int64_t rows = (height + 15) / 16;
        const std::int64_t stride = columns + 1;
        const std::int64_t blocks = stride * (rows + 2) + 1;
        // Motion vectors of 4x4 blocks, two lists of two 16-bit values, over a square of the wider side; the
        // references of each 8x8 block; a type and a quantiser of each block.
        const std::int64_t motion = 2 * 2 * 2 * ((4 * columns + 1) * 4 * std::max(columns, rows) + 4);
        return motion + 2 * 4 * stride * rows + blocks * (4 + 1);
    }
    // A motion field of each smallest prediction block, and the two lists of references of each coding tree block.
    constexpr std::int64_t MOTION_FIELD = 12;
    constexpr std::int64_t REFERENCE_LISTS = 528;
    const auto blocks = [&](int log2_side) {
        const std::int64_t side = std::int64_t{1} << log2_side;
        return ((width + side - 1) / side) * ((height + side - 1) / side);
    };
    return blocks(layout.log2_least_prediction) * MOTION_FIELD + blocks(layout.log2_coding_tree) * REFERENCE_LISTS;
}

/// The pictures that the library decodes into, from a pool that keeps those it gives back for the next, as the
/// library's own does. Each is counted in the decoder's account, with the tables kept beside it, from when the pool
/// allocates it to when the pool frees it.
class PicturePool {
public:
    explicit PicturePool(std::shared_ptr<MemoryAccount> account) : account_(std::move(account)) {}
    PicturePool(const PicturePool&) = delete;
    ~PicturePool() { av_buffer_pool_uninit(&pool_); }

    /// For `AVCodecContext::get_buffer2`, which threads of the library that each take a frame would call at once.
    int get(AVCodecContext& context, AVFrame& frame, const H26xStated& layout, CodecFormat codec) {
        if (frame.width <= 0 || frame.height <= 0) return AVERROR(EINVAL);
        const std::scoped_lock lock(mutex_);
        if (!pool_ || frame.width != width_ || frame.height != height_ || frame.format != format_ ||
            cost_of_tables_ != tables_of_picture(codec, layout, frame.width, frame.height)) {
            if (const int status = lay_out(context, frame, layout, codec); status < 0) return status;
        }
        AVBufferRef* buffer = av_buffer_pool_get(pool_);
        if (!buffer) return AVERROR(ENOMEM);
        frame.buf[0] = buffer;
        for (std::size_t plane = 0; plane < std::size(frame.data); ++plane) {
            const bool used = plane < offsets_.size() && linesizes_[plane] > 0;
            frame.data[plane] = used ? buffer->data + offsets_[plane] : nullptr;
            frame.linesize[plane] = used ? linesizes_[plane] : 0;
        }
        frame.extended_data = frame.data;
        return 0;
    }

    MemoryAccount& account() { return *account_; }

private:
    /// What each buffer of the pool counts for, kept until the pool's last buffer is freed.
    struct Charge {
        std::shared_ptr<MemoryAccount> account;
        std::int64_t bytes;
    };

    // As the library lays out its own: the sides widened to what its reading of blocks asks, and each row to the
    // alignment that it asks of each plane.
    int lay_out(AVCodecContext& context, const AVFrame& frame, const H26xStated& layout, CodecFormat codec) {
        const auto format = static_cast<AVPixelFormat>(frame.format);
        int width = frame.width;
        int height = frame.height;
        std::array<int, AV_NUM_DATA_POINTERS> alignment{};
        avcodec_align_dimensions2(&context, &width, &height, alignment.data());
        std::array<int, 4> linesizes{};
        for (;;) {
            if (const int status = av_image_fill_linesizes(linesizes.data(), format, width); status < 0) return status;
            bool aligned = true;
            for (std::size_t plane = 0; plane < linesizes.size(); ++plane) {
                aligned = aligned && (alignment[plane] == 0 || linesizes[plane] % alignment[plane] == 0);
            }
            if (aligned) break;
            width += width & ~(width - 1);
        }
        std::array<std::ptrdiff_t, 4> strides{};
        std::ranges::copy(linesizes, strides.begin());
        std::array<std::size_t, 4> sizes{};
        if (const int status = av_image_fill_plane_sizes(sizes.data(), format, height, strides.data()); status < 0) {
            return status;
        }
        // Each plane on a boundary of the widest vectors, with room past its end for the reads that overshoot it.
        constexpr std::size_t ALIGNMENT = 64;
        constexpr std::size_t PADDING = 16 + ALIGNMENT - 1;
        std::size_t size = 0;
        for (std::size_t plane = 0; plane < sizes.size(); ++plane) {
            offsets_[plane] = size;
            if (sizes[plane] > 0) size += (sizes[plane] + PADDING + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
        }
        const std::int64_t tables = tables_of_picture(codec, layout, frame.width, frame.height);
        auto charge = std::make_unique<Charge>(Charge{account_, static_cast<std::int64_t>(size) + tables});
        AVBufferPool* pool = av_buffer_pool_init2(size, charge.get(), allocate, forget);
        if (!pool) return AVERROR(ENOMEM);
        charge.release();
        av_buffer_pool_uninit(&pool_);  // Its pictures that the library still holds go when it lets go of them.
        pool_ = pool;
        linesizes_ = linesizes;
        width_ = frame.width;
        height_ = frame.height;
        format_ = frame.format;
        cost_of_tables_ = tables;
        return 0;
    }

    static AVBufferRef* allocate(void* opaque, std::size_t size) {
        auto& charge = *static_cast<Charge*>(opaque);
        if (!charge.account->take(charge.bytes)) return nullptr;
        auto* data = static_cast<std::uint8_t*>(av_mallocz(size));
        AVBufferRef* buffer = data ? av_buffer_create(data, size, release, opaque, 0) : nullptr;
        if (!buffer) {
            av_free(data);
            charge.account->give(charge.bytes);
        }
        return buffer;
    }

    static void release(void* opaque, std::uint8_t* data) {
        av_free(data);
        const auto& charge = *static_cast<Charge*>(opaque);
        charge.account->give(charge.bytes);
    }

    static void forget(void* opaque) { delete static_cast<Charge*>(opaque); }

    std::shared_ptr<MemoryAccount> account_;
    std::mutex mutex_;
    AVBufferPool* pool_ = nullptr;
    std::array<int, 4> linesizes_{};
    std::array<std::size_t, 4> offsets_{};
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    std::int64_t cost_of_tables_ = 0;
};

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
    H26xDecoder(CodecFormat codec, std::shared_ptr<MemoryAccount> account)
        : codec_(codec), pictures_(account), split_(std::move(account)) {}
    H26xDecoder(const H26xDecoder&) = delete;

    ~H26xDecoder() override {
        const bool kept_many = split_.held() > KEPT_BEYOND_NEED;
        context_.reset();
        if (kept_many) let_go_of_small_blocks();
    }

    /// Opens the library, in place of the one open before where this succeeds.
    Result<> open(const AVCodec* codec) {
        Context context{avcodec_alloc_context3(codec)};
        if (!context || !packet_ || !newest_ || !incoming_) return fail(errcode(AVERROR(ENOMEM)));
        // Threads that each took a frame would each add a frame of delay.
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = static_cast<int>(decoder_thread_num());
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->err_recognition = AV_EF_EXPLODE;
        context->max_pixels = MAX_DECODED_PIXELS;
        context->log_level_offset = AV_LOG_TRACE;  // Silences it: failures reach our own log as errors.
        context->opaque = this;
        context->get_buffer2 = get_buffer;
        TRY(check_status(avcodec_open2(context.get(), codec, nullptr)));
        // Its slice threads can wait on each other for ever, which those of H.264 never do.
        if (codec_ == CodecFormat::H265) give_each_thread_its_rows(*context);
        context_ = std::move(context);
        return {};
    }

    Result<std::optional<Picture>> decode(std::string_view data, std::int64_t max_pixels) override {
        av_frame_unref(newest_.get());
        if (const auto stated = h26x_stated(codec_, data)) {
            if (stated->pixels > max_pixels) return fail("unsupported picture size of {} pixels", stated->pixels);
            // Such a picture can't be shown, and would have cost twice the memory of one that can.
            if (stated->deep_samples) return fail("unsupported pixfmt: more than 8 bits");
            layout_.log2_least_prediction = std::min(layout_.log2_least_prediction, stated->log2_least_prediction);
            layout_.log2_coding_tree = std::min(layout_.log2_coding_tree, stated->log2_coding_tree);
            most_blocks_ = std::max(most_blocks_, stated->blocks);
        }
        std::int64_t units = 0;
        std::int64_t bytes = 0;
        for_each_needed_unit(codec_, data, [&](std::string_view unit) {
            units += 1;
            bytes += static_cast<std::int64_t>(START_CODE.size() + unit.size());
        });
        // An empty packet would tell the library that the stream has ended.
        if (units == 0) return std::nullopt;
        if (units > most_blocks_ + UNITS_BESIDE_SLICES) {
            return fail("a packet of {} units, more than a picture of {} blocks is made of", units, most_blocks_);
        }
        const std::int64_t needed = units * BYTES_PER_UNIT + bytes * BYTES_PER_BYTE;
        if (split_.held() > needed + KEPT_BEYOND_NEED && starts_anew(codec_, data)) TRY(reopen());
        if (!split_.hold_at_least(needed)) return fail(over_memory());

        // What the reading above may have missed the library refuses, though only once it has taken some memory.
        context_->max_pixels = max_pixels + ROW_PADDING;
        if (auto sent = send(data, bytes); !sent) return fail(refusal_or(std::move(sent).error()));

        int status = 0;
        while ((status = avcodec_receive_frame(context_.get(), incoming_.get())) == 0) std::swap(newest_, incoming_);
        if (status != AVERROR(EAGAIN)) return fail(refusal_or(errcode(status)));
        if (!newest_->data[0]) return std::nullopt;
        return picture_of(*newest_);
    }

private:
    /// The library tells an allocation that failed as any other failure.
    Error refusal_or(Error error) { return pictures_.account().take_refusal() ? over_memory() : std::move(error); }

    static int get_buffer(AVCodecContext* context, AVFrame* frame, int /*flags*/) {
        auto& decoder = *static_cast<H26xDecoder*>(context->opaque);
        return decoder.pictures_.get(*context, *frame, decoder.layout_, decoder.codec_);
    }

    /// Closes the library and opens it anew, so that what it kept of the largest packet it has split goes. Its
    /// pictures that wait to be shown are taken first, as the key frame would have let them out.
    Result<> reopen() {
        if (avcodec_send_packet(context_.get(), nullptr) == 0) {
            while (avcodec_receive_frame(context_.get(), incoming_.get()) == 0) std::swap(newest_, incoming_);
        }
        if (auto opened = open(find_codec(codec_)); !opened) {
            avcodec_flush_buffers(context_.get());  // The one still open takes packets again.
            return opened;
        }
        split_.give_back();
        let_go_of_small_blocks();
        LOG_INFO("the {} decoder is opened anew at a key frame, to let go of what it kept of a larger packet", codec_);
        return {};
    }

    /// What the library kept of a large packet was a great many small blocks, whose pages no threshold of the
    /// allocator hands back once they are freed.
    static void let_go_of_small_blocks() { platform::return_free_pages(); }

    /// Gives the library the units of `data` that it needs, `bytes` with their start codes.
    Result<> send(std::string_view data, std::int64_t bytes) {
        // A copy, because the library reads a little past the end.
        TRY(check_status(av_new_packet(packet_.get(), static_cast<int>(bytes))));
        char* next = reinterpret_cast<char*>(packet_->data);
        for_each_needed_unit(codec_, data, [&](std::string_view unit) {
            next = std::ranges::copy(unit, std::ranges::copy(START_CODE, next).out).out;
        });
        const int status = avcodec_send_packet(context_.get(), packet_.get());
        av_packet_unref(packet_.get());
        return check_status(status);
    }

    CodecFormat codec_;
    /// Of the tables beside each picture: the costliest that the stream's parameters have stated.
    H26xStated layout_{.log2_least_prediction = 6, .log2_coding_tree = 6};
    /// Of the largest picture that the stream's parameters have stated.
    std::int64_t most_blocks_ = 0;
    PicturePool pictures_;  ///< Outlives the library, which gives its pictures back as it closes.
    LargestHeld split_;     ///< What the library keeps of the largest packet it has split.
    Context context_;
    rt::Handle<AVPacket, av_packet_free> packet_{av_packet_alloc()};
    AvFrame newest_{av_frame_alloc()};
    AvFrame incoming_{av_frame_alloc()};
};

}  // namespace

bool has_h26x_decoder(CodecFormat format) {
    return find_codec(format) != nullptr;
}

Result<std::unique_ptr<PictureDecoder>> make_h26x_decoder(CodecFormat format, std::shared_ptr<MemoryAccount> account) {
    const AVCodec* codec = find_codec(format);
    if (!codec) return fail(errcode(AVERROR_DECODER_NOT_FOUND));
    auto decoder = std::make_unique<H26xDecoder>(format, std::move(account));
    TRY(decoder->open(codec));
    return decoder;
}

}  // namespace prask
