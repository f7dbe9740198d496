#include "studio/studio.h"

#include <cmath>
#include <cstring>

#include "platform/linux/x11/connection.h"
#include "prask/convert.h"
#include "support/support.h"

namespace studio {
namespace {

using prask::BGRA_BYTES;
using support::must;

bool is_ink(int x, int y) {
    constexpr int CELL_WIDTH = 8;
    constexpr int LINE_HEIGHT = 20;
    const auto mix = [](std::uint32_t value) { return (value ^ value >> 7) * 2654435761u >> 8; };
    const std::uint32_t letter = mix(mix(y / LINE_HEIGHT) + x / CELL_WIDTH) % 32;
    const int column = x % CELL_WIDTH;
    const int row = y % LINE_HEIGHT;
    if (letter < 6 || column > 5 || row > 10) return false;
    return (column == 0 && letter & 1) || (column == 5 && letter & 2) || (row == 0 && letter & 4) ||
           (row == 5 && letter & 8) || (row == 10 && letter & 16);
}

void put(std::uint8_t* pixel, std::uint32_t rgb) {
    const std::uint32_t opaque = rgb | 0xff000000;
    std::memcpy(pixel, &opaque, BGRA_BYTES);
}

}  // namespace

Picture Picture::page(prask::Size size, int scroll) {
    Picture picture{.size = size, .bgra = std::vector<std::uint8_t>(size.pixels() * BGRA_BYTES)};
    std::uint8_t* pixel = picture.bgra.data();
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x, pixel += BGRA_BYTES) {
            // Ink and paper differ only in brightness, which 4:2:0 keeps.
            const std::uint32_t paper = 0xf0e0b0 + 0x40 * x / size.width;
            put(pixel, is_ink(x, y + scroll) ? paper - 0xa0a0a0 : paper);
        }
    }
    return picture;
}

void Picture::fill(const platform::Rect& area, std::uint32_t rgb) {
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) put(&bgra[(y * size.width + x) * BGRA_BYTES], rgb);
    }
}

Picture Picture::crop(const platform::Rect& area) const {
    Picture part{.size = {area.width, area.height}};
    for (int y = area.y; y < area.bottom(); ++y) {
        const auto row = bgra.begin() + (y * size.width + area.x) * BGRA_BYTES;
        part.bgra.insert(part.bgra.end(), row, row + area.width * BGRA_BYTES);
    }
    return part;
}

prask::RawImage Picture::view() const {
    return {.data = bgra, .stride = static_cast<std::size_t>(size.width) * BGRA_BYTES, .size = size};
}

Picture picture_of(const prask::CapturedFrame& frame) {
    Picture picture;
    std::visit(
        [&](const auto& source) {
            picture.size = source.size;
            must(prask::convert(source, picture.bgra));
        },
        frame);
    for (std::size_t at = 0; at < picture.bgra.size(); at += BGRA_BYTES) {
        std::swap(picture.bgra[at], picture.bgra[at + 2]);
    }
    return picture;
}

double psnr(const Picture& expected, const Picture& seen) {
    const auto [width, height] = expected.size;
    if (seen.size.width < width || seen.size.height < height) return 0;
    const Picture compared = seen.crop({0, 0, width, height});
    double squares = 1;
    for (std::size_t at = 0; at < expected.bgra.size(); ++at) {
        const int difference = expected.bgra[at] - compared.bgra[at];
        squares += difference * difference;
    }
    return 10 * std::log10(255.0 * 255 * 3 * width * height / squares);
}

EncoderInput::EncoderInput(const Picture& picture, const prask::EncodeYuvFormat& layout) : layout_(layout) {
    must(prask::convert_to_yuv(picture.view(), layout, planes_));
}

EncoderInput::operator prask::EncodeInput() const {
    if (layout_.pixfmt != prask::Pixfmt::NV12) return prask::Yuv{planes_};
    return prask::PixelBuffer{
        .y = planes_.data(), .uv = &planes_[layout_.u], .stride = layout_.stride[0], .size = {layout_.w, layout_.h}};
}

Canvas::Canvas()
    : x_(std::make_unique<platform::x11::Connection>(must(platform::x11::Connection::open()))),
      context_(xcb_generate_id(*x_)) {
    xcb_create_gc(*x_, context_, x_->root(), 0, nullptr);
}

Canvas::~Canvas() = default;

void Canvas::show(const Picture& picture, int x, int y) {
    constexpr int DEPTH = 24;
    // As real programs do, leave the fourth byte zero.
    std::vector<std::uint8_t> pixels = picture.bgra;
    for (std::size_t at = 3; at < pixels.size(); at += BGRA_BYTES) pixels[at] = 0;
    must(x_->check(xcb_put_image_checked(*x_, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->root(), context_, picture.size.width,
                                         picture.size.height, x, y, 0, DEPTH, pixels.size(), pixels.data())));
}

void switch_mode(prask::Size size) {
    const std::string name = fmt::format("{}x{}", size.width, size.height);
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    support::run({"xrandr", "--newmode", name, "0", width, "0", "0", "0", height, "0", "0", "0"});
    support::run({"xrandr", "--addmode", "screen", name});
    support::run({"xrandr", "--output", "screen", "--mode", name});
}

void split_screen(const platform::Rect& left, const platform::Rect& right) {
    const auto geometry = [](const platform::Rect& area) {
        return fmt::format("{}/100x{}/100+{}+{}", area.width, area.height, area.x, area.y);
    };
    support::run({"xrandr", "--setmonitor", "right", geometry(right), "none", "--setmonitor", "*left", geometry(left),
                  "screen"});
}

}  // namespace studio
