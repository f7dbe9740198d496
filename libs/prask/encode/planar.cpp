#include "prask/encode/planar.h"

namespace prask {
namespace {

std::size_t chroma_rows(int height, Pixfmt pixfmt) {
    return pixfmt == Pixfmt::I444 ? height : (height + 1) / 2;
}

}  // namespace

EncodeYuvFormat planar_layout(Size size, bool i444) {
    constexpr int ALIGNMENT = 64;
    const Pixfmt pixfmt = i444 ? Pixfmt::I444 : Pixfmt::I420;
    const int luma_stride = (size.width + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    const int chroma_stride = i444 ? luma_stride : luma_stride / 2;
    const std::size_t u = static_cast<std::size_t>(luma_stride) * size.height;
    return {.stride = {luma_stride, chroma_stride, chroma_stride},
            .w = size.width,
            .h = size.height,
            .u = u,
            .v = u + chroma_stride * chroma_rows(size.height, pixfmt),
            .pixfmt = pixfmt};
}

Result<std::span<const std::uint8_t>> planes_of(const EncodeInput& input, const EncodeYuvFormat& layout) {
    const auto* yuv = std::get_if<Yuv>(&input);
    if (!yuv) return fail("not pixelfbuffer frame");
    if (yuv->planes.size() < layout.v + layout.stride[2] * chroma_rows(layout.h, layout.pixfmt)) {
        return fail("Failed to encode: len not enough");
    }
    return yuv->planes;
}

}  // namespace prask
