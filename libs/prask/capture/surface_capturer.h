// The zero-copy capturer: all or part of a display, scaled and kept current in one NV12 surface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screens.h"
#include "prask/capture/capturer.h"
#include "prask/latency_stats.h"

namespace prask {

/// Delivers at most `fps` frames a second, yet after a quiet spell it delivers a change the moment it happens.
/// Only the part of the picture that changed is converted.
class SurfaceCapturer final : public TraitCapturer {
public:
    static constexpr unsigned MAX_FPS = 120;

    struct Config {
        Size output;
        unsigned fps = 30;
        std::optional<platform::Rect> source;  ///< In the display's pixels; none for the whole display.
    };

    static Result<std::unique_ptr<SurfaceCapturer>> start(platform::DisplayId display, const Config& config);

    SurfaceCapturer(std::unique_ptr<platform::ScreenStream> stream, const Config& config);

    Result<std::optional<CapturedFrame>> frame(Duration timeout) override;
    bool is_zero_copy() const override { return true; }
    /// Held within 1 to `MAX_FPS`.
    void set_fps(unsigned fps) override;
    std::optional<Size> output_size() const override { return config_.output; }

    /// Moves to another part of the display, which the next frame shows even on a still screen.
    void set_source(const platform::Rect& source);

private:
    /// Waits until `deadline` for the surface to change, and tells whether it has.
    Result<bool> refresh(Instant deadline);
    Result<bool> draw(std::span<const platform::Rect> changed);
    Result<> draw_scaled(const std::uint8_t* source, Size size);
    Result<> convert_part(const std::uint8_t* picture, int stride, const platform::Rect& part);
    void repeat_odd_edges();

    std::uint8_t* luma() { return surface_.data(); }
    std::uint8_t* chroma() { return surface_.data() + std::ptrdiff_t{stride_} * config_.output.even().height; }

    std::unique_ptr<platform::ScreenStream> stream_;
    Config config_;
    std::optional<platform::ScreenImage> screen_;
    bool source_moved_ = false;
    int stride_;
    std::vector<std::uint8_t> surface_;
    std::vector<std::uint8_t> scaled_;  ///< BGRA at the output size; only while scaling.
    Instant last_slot_;                 ///< When the last frame was due.
    LatencyStats wait_stats_{"surface frame wait"};
};

}  // namespace prask
