#include "prask/decode/picture_decoder.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <vector>

#include "prask/encode/encoder_cfg.h"
#include "prask/errcode.h"

namespace prask {
namespace {

using Conversion = decltype(&libyuv::I420ToARGB);

Conversion conversion_to(ImageFormat format, bool i444) {
    switch (format) {
        case ImageFormat::ARGB: return i444 ? libyuv::I444ToARGB : libyuv::I420ToARGB;
        case ImageFormat::ABGR: return i444 ? libyuv::I444ToABGR : libyuv::I420ToABGR;
        case ImageFormat::Rgb: return i444 ? nullptr : libyuv::I420ToRAW;
        case ImageFormat::Yuv: return nullptr;
    }
    std::unreachable();
}

/// Sizes `buffer` to `size` bytes, letting go of what a far larger picture left in it, as when a stream turns smaller.
void fit(std::vector<std::uint8_t>& buffer, std::size_t size) {
    if (buffer.capacity() / 2 > size) buffer = std::vector<std::uint8_t>();
    buffer.resize(size);
}

void pack_planes(const Picture& picture, std::vector<std::uint8_t>& out) {
    const Size even = picture.size.even();
    const Size chroma = picture.i444 ? picture.size : Size{even.width / 2, even.height / 2};
    fit(out, picture.size.pixels() + 2 * chroma.pixels());
    std::uint8_t* next = out.data();
    for (std::size_t plane = 0; plane < picture.planes.size(); ++plane) {
        const Size size = plane == 0 ? picture.size : chroma;
        libyuv::CopyPlane(picture.planes[plane], picture.strides[plane], next, size.width, size.width, size.height);
        next += size.pixels();
    }
}

Result<> pack_pixels(const Picture& picture, ImageRgb& image) {
    const Conversion convert = conversion_to(image.fmt, picture.i444);
    if (!convert) return fail("unsupported pixfmt: {}", picture.i444 ? Pixfmt::I444 : Pixfmt::I420);

    const auto& [planes, strides, size, i444] = picture;
    const std::size_t pixel_bytes = image.fmt == ImageFormat::Rgb ? 3 : 4;
    const std::size_t stride = (pixel_bytes * size.width + image.align - 1) / image.align * image.align;
    fit(image.raw, stride * size.height);
    return check_status(convert(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], image.raw.data(),
                                static_cast<int>(stride), size.width, size.height));
}

}  // namespace

Result<> convert_picture(const Picture& picture, ImageRgb& image) {
    const auto [width, height] = picture.size;
    if (width <= 0 || height <= 0 || picture.size.pixels() > MAX_DECODED_PIXELS) {
        return fail("unsupported picture size {}x{}", width, height);
    }
    if (image.fmt == ImageFormat::Yuv) {
        pack_planes(picture, image.raw);
    } else {
        TRY(pack_pixels(picture, image));
    }
    image.w = width;
    image.h = height;
    return {};
}

unsigned decoder_thread_num() {
    return std::min(configured_processors(), 4u);
}

}  // namespace prask
