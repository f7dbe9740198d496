// One codec's decoder, and the conversion of the pictures it yields.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "prask/codec_format.h"
#include "prask/decode/image.h"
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

/// Leaves `image` alone when it fails.
Result<> convert_picture(const Picture& picture, ImageRgb& image);

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;

    /// Decodes one frame, which is not empty, and gives the newest picture that came of it. The picture lives until
    /// the next call. A frame that states or holds a picture of more than `max_pixels` is refused before the memory
    /// for it is taken.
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
std::int64_t h26x_stated_pixels(CodecFormat format, std::string_view data);
/// The most pictures that any sequence parameters in `data` let a decoder keep besides the one it decodes; nothing
/// where there are none.
std::optional<int> h26x_kept_pictures(CodecFormat format, std::string_view data);

Result<std::unique_ptr<PictureDecoder>> make_vpx_decoder(CodecFormat format);
Result<std::unique_ptr<PictureDecoder>> make_dav1d_decoder();
Result<std::unique_ptr<PictureDecoder>> make_h26x_decoder(CodecFormat format);

/// Whether the installed library was built with a decoder for H.264 or H.265.
bool has_h26x_decoder(CodecFormat format);

}  // namespace prask
