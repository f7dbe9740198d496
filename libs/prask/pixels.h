// The forms a picture takes between the screen and an encoder.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace prask {

enum class Pixfmt : std::uint8_t { BGRA, RGBA, RGB565LE, I420, NV12, I444 };

std::string_view to_string(Pixfmt pixfmt);

inline constexpr int BGRA_BYTES = 4;

/// In pixels.
struct Size {
    int width = 0;
    int height = 0;

    std::int64_t pixels() const { return std::int64_t{width} * height; }
    /// Rounded up to whole 4:2:0 chroma samples.
    Size even() const { return {width + width % 2, height + height % 2}; }

    bool operator==(const Size&) const = default;
};

/// A view of BGRA rows.
struct RawImage {
    std::span<const std::uint8_t> data;
    std::size_t stride = 0;
    Size size;
};

/// A view of a video-range NV12 picture that is ready for H.264 and H.265. These know no odd sizes, so the planes
/// reach to `size.even()`, repeating the last column and row.
struct PixelBuffer {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* uv = nullptr;
    int stride = 0;  ///< Of both planes.
    Size size;
};

/// A view of planes that are laid out as an encoder's `EncodeYuvFormat` says.
struct Yuv {
    std::span<const std::uint8_t> planes;
};

/// What a capturer hands out. The pixels are the capturer's and stay as they are until it hands out the next frame.
using CapturedFrame = std::variant<RawImage, PixelBuffer>;

/// VP8, VP9 and AV1 take `Yuv`; H.264 and H.265 take a `PixelBuffer`.
using EncodeInput = std::variant<Yuv, PixelBuffer>;

/// Where an encoder expects the planes of a picture within one buffer. Y starts at 0.
struct EncodeYuvFormat {
    std::vector<int> stride;  ///< By plane, Y first.
    int w = 0;
    int h = 0;
    std::size_t u = 0;
    std::size_t v = 0;
    Pixfmt pixfmt = Pixfmt::I420;
};

}  // namespace prask

template <>
struct fmt::formatter<prask::Pixfmt> : formatter<std::string_view> {
    auto format(prask::Pixfmt value, format_context& out) const {
        return formatter<std::string_view>::format(to_string(value), out);
    }
};
