// One codec's decoder, and the conversion of the pictures it yields.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "prask/codec_format.h"
#include "prask/decode/image.h"
#include "prask/decode/picture_memory.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

/// A stream states its own size, so without a bound a host could make a controller allocate gigabytes.
inline constexpr std::int64_t MAX_DECODED_PIXELS = std::int64_t{8192} * 8192;

/// A view of three 8-bit planes.
struct Picture {
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    Size size;
    bool i444 = false;  ///< Otherwise 4:2:0.
};

/// What a decoder fails with where the pictures of a frame would pass the bound of its account: an error that `is`
/// `std::errc::not_enough_memory`.
inline rt::Error over_memory() {
    return rt::Error("its pictures would pass what the session may decode at once",
                     std::make_error_code(std::errc::not_enough_memory));
}

/// Leaves `image` alone when it fails.
Result<> convert_picture(const Picture& picture, ImageRgb& image);

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;

    /// Decodes one frame, which is not empty, and gives the newest picture that came of it. The picture lives until
    /// the next call. A frame that states or holds a picture of more than `max_pixels` is refused before the memory
    /// for it is taken, and so is one whose pictures the decoder's account can't take as the library allocates them.
    virtual Result<std::optional<Picture>> decode(std::string_view data, std::int64_t max_pixels) = 0;

    /// The pixels of the largest picture that `frames` state, read in turn after what this decoder was given before;
    /// nothing where that makes no difference, as the frames then say it alone.
    virtual std::optional<std::int64_t> stated_pixels(std::span<const std::string_view> /*frames*/) const {
        return std::nullopt;
    }
};

unsigned decoder_thread_num();

/// The pixels of the largest picture that `data` says it holds, or 0 where it says nothing. Reads without decoding.
std::int64_t vpx_stated_pixels(CodecFormat format, std::string_view data);
std::int64_t av1_stated_pixels(std::string_view data);

/// What the sequence parameters of an H.264 or H.265 frame state, the largest or costliest where several do.
struct H26xStated {
    std::int64_t pixels = 0;
    /// The blocks of 16x16 samples that cover the picture, its edges' in part: the most slices that it can be cut in.
    std::int64_t blocks = 0;
    bool deep_samples = false;  ///< Of more than 8 bits, in luma or chroma.
    /// H.265's smallest prediction block and coding tree block, the logarithms of their sides: its decoder keeps a
    /// table of each beside each picture.
    int log2_least_prediction = 2;
    int log2_coding_tree = 4;
};
/// Nothing where `data` holds no sequence parameters.
std::optional<H26xStated> h26x_stated(CodecFormat format, std::string_view data);

/// Each decoder counts the memory of its pictures in `account` as the library allocates it.
Result<std::unique_ptr<PictureDecoder>> make_vpx_decoder(CodecFormat format, std::shared_ptr<MemoryAccount> account);
Result<std::unique_ptr<PictureDecoder>> make_dav1d_decoder(std::shared_ptr<MemoryAccount> account);
Result<std::unique_ptr<PictureDecoder>> make_h26x_decoder(CodecFormat format, std::shared_ptr<MemoryAccount> account);

/// Whether the installed library was built with a decoder for H.264 or H.265.
bool has_h26x_decoder(CodecFormat format);

}  // namespace prask
