#include "prask/capture/capturer.h"

#include "prask/capture/surface_capturer.h"
#include "prask/encode/encoder.h"
#include "prask/encode/vt/availability.h"

namespace prask {
namespace {

/// Hands out the stream's own pixels, uncopied. The caller paces it.
class RawCapturer final : public TraitCapturer {
public:
    explicit RawCapturer(std::unique_ptr<platform::ScreenStream> stream) : stream_(std::move(stream)) {}

    Result<std::optional<CapturedFrame>> frame(Duration /*timeout*/) override {
        const auto image = TRY(stream_->next(Clock::now()));
        if (!image) return std::nullopt;
        return RawImage{.data = image->pixels, .stride = image->stride, .size = {image->width, image->height}};
    }

    bool is_zero_copy() const override { return false; }

private:
    std::unique_ptr<platform::ScreenStream> stream_;
};

}  // namespace

Result<std::unique_ptr<TraitCapturer>> Capturer::scaled(const Display& display, Size size) {
    if (vt_can_encode(Encoder::negotiated_codec())) {
        if (auto capturer = SurfaceCapturer::start(display.id(), {.output = size, .fps = SurfaceCapturer::MAX_FPS})) {
            LOG_INFO("X shared-memory capture into an NV12 surface: {}x{}", size.width, size.height);
            return std::move(*capturer);
        }
    }
    LOG_INFO("NV12 surface capture unavailable, falling back to plain X shared-memory images");
    return std::make_unique<RawCapturer>(TRY(platform::ScreenStream::open(display.id())));
}

}  // namespace prask
