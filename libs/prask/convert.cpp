#include "prask/convert.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>

#include "prask/errcode.h"

// The library names packed formats by their value in a little-endian word: its ARGB is our BGRA, its ABGR our RGBA.

namespace prask {
namespace {

constexpr std::size_t align64(std::size_t value) {
    return (value + 63) / 64 * 64;
}

Result<> check_source(const RawImage& source) {
    const std::size_t row_bytes = std::size_t{BGRA_BYTES} * source.size.width;
    if (source.stride < row_bytes) return fail("src_stride too small: {} < {}", source.stride, row_bytes);
    if (source.data.size() < source.stride * source.size.height) {
        return fail("wrong src len, {} < {} * {}", source.data.size(), source.stride, source.size.height);
    }
    return {};
}

}  // namespace

Result<> convert_to_yuv(const RawImage& source, const EncodeYuvFormat& layout, std::vector<std::uint8_t>& planes) {
    const auto [width, height] = source.size;
    if (width > layout.w || height > layout.h) {
        return fail("src rect > dst rect: ({}, {}) > ({},{})", width, height, layout.w, layout.h);
    }
    TRY(check_source(source));

    const std::uint8_t* bgra = source.data.data();
    const auto bgra_stride = static_cast<int>(source.stride);
    const auto& stride = layout.stride;
    switch (layout.pixfmt) {
        case Pixfmt::I420:
            planes.resize(std::size_t{2} * stride[0] * std::max(layout.h, 2));
            return check_status(libyuv::ARGBToI420(bgra, bgra_stride, planes.data(), stride[0], &planes[layout.u],
                                                   stride[1], &planes[layout.v], stride[1], width, height));
        case Pixfmt::NV12:
            planes.resize((align64(stride[0]) + align64(stride[1] / 2)) * align64(layout.h));
            return check_status(libyuv::ARGBToNV12(bgra, bgra_stride, planes.data(), stride[0], &planes[layout.u],
                                                   stride[1], width, height));
        case Pixfmt::I444:
            planes.resize((align64(stride[0]) + align64(stride[1]) + align64(stride[2])) * align64(layout.h));
            return check_status(libyuv::ARGBToI444(bgra, bgra_stride, planes.data(), stride[0], &planes[layout.u],
                                                   stride[1], &planes[layout.v], stride[2], width, height));
        default: return fail("unsupported pixfmt conversion: {} -> {}", Pixfmt::BGRA, layout.pixfmt);
    }
}

Result<> convert(const RawImage& source, std::vector<std::uint8_t>& rgba) {
    TRY(check_source(source));
    const auto [width, height] = source.size;
    rgba.resize(source.size.pixels() * BGRA_BYTES);
    return check_status(libyuv::ARGBToABGR(source.data.data(), static_cast<int>(source.stride), rgba.data(),
                                           width * BGRA_BYTES, width, height));
}

Result<> convert(const PixelBuffer& source, std::vector<std::uint8_t>& rgba) {
    const auto [width, height] = source.size;
    if (width <= 0 || height <= 0) return fail("empty ScreenCaptureKit frame size");
    if (!source.y || !source.uv) return fail("ScreenCaptureKit frame has no planes");
    rgba.resize(source.size.pixels() * BGRA_BYTES);
    return check_status(libyuv::NV12ToABGR(source.y, source.stride, source.uv, source.stride, rgba.data(),
                                           width * BGRA_BYTES, width, height));
}

}  // namespace prask
