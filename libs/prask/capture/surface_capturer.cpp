#include "prask/capture/surface_capturer.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "prask/errcode.h"

namespace prask {
namespace {

using platform::Rect;

/// A frame that comes this little after it was due keeps its place, so that late wake-ups don't lower the rate.
constexpr auto PACING_SLACK = 2ms;

constexpr int ROW_ALIGNMENT = 64;

/// Grows `part` to whole chroma samples, as far as `limit` reaches.
Rect on_chroma_grid(const Rect& part, Size limit) {
    const int left = part.x & ~1;
    const int top = part.y & ~1;
    const Size far_corner = Size{part.right(), part.bottom()}.even();
    return Rect{left, top, far_corner.width - left, far_corner.height - top}.intersection(
        {0, 0, limit.width, limit.height});
}

const std::uint8_t* pixel_at(const std::uint8_t* picture, std::size_t stride, int x, int y) {
    return picture + y * stride + std::ptrdiff_t{x} * BGRA_BYTES;
}

}  // namespace

Result<std::unique_ptr<SurfaceCapturer>> SurfaceCapturer::start(platform::DisplayId display, const Config& config) {
    if (config.output.width <= 0 || config.output.height <= 0) return fail("empty capture size");
    return std::make_unique<SurfaceCapturer>(TRY(platform::ScreenStream::open(display)), config);
}

SurfaceCapturer::SurfaceCapturer(std::unique_ptr<platform::ScreenStream> stream, const Config& config)
    : stream_(std::move(stream)),
      config_(config),
      stride_((config.output.width + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT),
      surface_(static_cast<std::size_t>(stride_) * config.output.even().height * 3 / 2) {
    config_.fps = std::clamp(config.fps, 1u, MAX_FPS);
}

void SurfaceCapturer::set_fps(unsigned fps) {
    fps = std::clamp(fps, 1u, MAX_FPS);
    if (fps == config_.fps) return;
    LOG_TRACE("Surface capture rate {} -> {} fps", config_.fps, fps);
    config_.fps = fps;
}

void SurfaceCapturer::set_source(const Rect& source) {
    source_moved_ = source_moved_ || config_.source != source;
    config_.source = source;
}

Result<std::optional<CapturedFrame>> SurfaceCapturer::frame(Duration timeout) {
    const Instant deadline = Clock::now() + timeout;
    const Instant due = last_slot_ + Duration(1s) / config_.fps;
    std::this_thread::sleep_until(std::min(due, deadline));
    if (due > deadline || !TRY(refresh(deadline))) return std::nullopt;

    repeat_odd_edges();
    last_slot_ = std::max(due, screen_->taken_at - PACING_SLACK);
    wait_stats_.record(Clock::now() - screen_->taken_at);
    return PixelBuffer{.y = luma(), .uv = chroma(), .stride = stride_, .size = config_.output};
}

Result<bool> SurfaceCapturer::refresh(Instant deadline) {
    if (std::exchange(source_moved_, false)) {
        // A screen that has not changed is still in the stream's last image.
        if (auto image = TRY(stream_->next(Clock::now()))) screen_ = image;
        if (!screen_) return false;
        screen_->taken_at = Clock::now();
        return draw({&*config_.source, 1});
    }
    do {
        const auto image = TRY(stream_->next(deadline));
        if (!image) return false;
        screen_ = image;
        if (TRY(draw(image->changed))) return true;
    } while (Clock::now() < deadline);
    return false;
}

Result<bool> SurfaceCapturer::draw(std::span<const Rect> changed) {
    const Rect whole{0, 0, screen_->width, screen_->height};
    const Rect source = config_.source.value_or(whole).intersection(whole);
    if (source.empty()) return fail("the capture rectangle lies outside the display");
    if (std::ranges::all_of(changed, [&](const Rect& part) { return part.intersection(source).empty(); })) return false;

    const std::uint8_t* picture = pixel_at(screen_->pixels.data(), screen_->stride, source.x, source.y);
    if (const Size size{source.width, source.height}; size != config_.output) {
        TRY(draw_scaled(picture, size));
        return true;
    }
    for (const Rect& change : changed) {
        Rect part = change.intersection(source);
        if (part.empty()) continue;
        part.x -= source.x;
        part.y -= source.y;
        TRY(convert_part(picture, static_cast<int>(screen_->stride), on_chroma_grid(part, config_.output)));
    }
    return true;
}

Result<> SurfaceCapturer::draw_scaled(const std::uint8_t* source, Size size) {
    const auto [width, height] = config_.output;
    const int stride = width * BGRA_BYTES;
    scaled_.resize(config_.output.pixels() * BGRA_BYTES);
    TRY(check_status(libyuv::ARGBScale(source, static_cast<int>(screen_->stride), size.width, size.height,
                                       scaled_.data(), stride, width, height, libyuv::kFilterBox)));
    return convert_part(scaled_.data(), stride, {0, 0, width, height});
}

Result<> SurfaceCapturer::convert_part(const std::uint8_t* picture, int stride, const Rect& part) {
    const std::ptrdiff_t row = std::ptrdiff_t{part.y} * stride_;
    return check_status(libyuv::ARGBToNV12(pixel_at(picture, stride, part.x, part.y), stride, luma() + row + part.x,
                                           stride_, chroma() + row / 2 + part.x, stride_, part.width, part.height));
}

void SurfaceCapturer::repeat_odd_edges() {
    const auto [width, height] = config_.output;
    const auto row = [this](std::ptrdiff_t y) { return luma() + y * stride_; };
    if (width % 2) {
        for (int y = 0; y < height; ++y) row(y)[width] = row(y)[width - 1];
    }
    if (height % 2) std::copy_n(row(height - 1), stride_, row(height));
}

}  // namespace prask
