#include "server/video/screenshot.h"

#include <map>
#include <vector>

#include "base/message.h"
#include "prask/convert.h"
#include "prask/png.h"
#include "rt/guarded.h"
#include "rt/thread.h"

namespace kelvoran::server::video_service {
namespace {

struct Screenshot {
    std::string sid;
    OutgoingSender reply;
};

struct Pixels {
    prask::Size size;
    std::vector<std::uint8_t> rgba;
};

/// By the name of the video service.
rt::Guarded<std::map<std::string, Screenshot>>& screenshots() {
    static auto& instance = *new rt::Guarded<std::map<std::string, Screenshot>>;
    return instance;
}

Result<Pixels> pixels_of(const prask::RawImage& image) {
    Pixels pixels{.size = image.size};
    if (const auto converted = prask::convert(image, pixels.rgba); !converted) {
        LOG_ERROR("Failed to convert the pix format into rgba, {}", converted.error());
        return fail("Convert pixfmt: {}", converted.error());
    }
    return pixels;
}

Result<Pixels> pixels_of(const prask::PixelBuffer& surface) {
    Pixels pixels{.size = surface.size};
    if (const auto converted = prask::convert(surface, pixels.rgba); !converted) {
        LOG_ERROR("Failed to convert the NV12 surface into rgba: {}", converted.error());
        return fail("Convert ScreenCaptureKit: {}", converted.error());
    }
    return pixels;
}

Result<Bytes> png_of(const Result<Pixels>& pixels) {
    if (!pixels) return fail(pixels.error());
    if (pixels->rgba.empty()) return fail("Failed to take screenshot, please try again later.");
    auto png = prask::encode_png(pixels->size.width, pixels->size.height, pixels->rgba);
    if (!png) return fail("Error encoding png: {}", png.error());
    return png;
}

void handle_screenshot(const Screenshot& request, const Result<Pixels>& pixels) {
    auto message = std::make_shared<vadro::Message>();
    vadro::ScreenshotResponse& response = *message->mutable_screenshot_response();
    response.set_sid(request.sid);
    if (auto png = png_of(pixels)) {
        response.set_data(std::move(*png));
    } else {
        response.set_msg(png.error().message());
    }
    if (!request.reply.send({Clock::now(), std::move(message)})) LOG_ERROR("Failed to send screenshot, channel closed");
}

}  // namespace

void set_take_screenshot(VideoSource source, std::size_t display, std::string sid, OutgoingSender reply) {
    const auto waiting = screenshots().lock();
    // Requests for displays that nobody captures would otherwise pile up for ever.
    std::erase_if(*waiting, [](const auto& entry) { return entry.second.reply.is_closed(); });
    (*waiting)[get_service_name(source, display)] = {.sid = std::move(sid), .reply = std::move(reply)};
}

void serve_screenshot(VideoSource source, std::size_t display, const prask::CapturedFrame& frame) {
    auto request = screenshots().lock()->extract(get_service_name(source, display));
    if (!request) return;
    auto pixels = std::visit([](const auto& picture) { return pixels_of(picture); }, frame);
    rt::spawn_thread("screenshot", [request = std::move(request.mapped()), pixels = std::move(pixels)] {
        handle_screenshot(request, pixels);
    });
}

}  // namespace kelvoran::server::video_service
