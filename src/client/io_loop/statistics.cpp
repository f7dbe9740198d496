#include "client/io_loop/statistics.h"

#include "client/messages.h"
#include "client/session.h"

namespace kelvoran::client {
namespace {

/// Somewhat under a second, or a tick that follows a late one would be skipped.
constexpr auto SHORTEST_PERIOD = 900ms;

std::string chroma_text(std::optional<vadro::Chroma> chroma) {
    if (!chroma) return "-";
    return *chroma == vadro::I444 ? "4:4:4" : "4:2:0";
}

}  // namespace

void Statistics::tick(Instant now) {
    const Duration elapsed = now - fps_instant_;
    if (elapsed < SHORTEST_PERIOD) return;
    fps_instant_ = now;

    const std::vector<DisplayLoad> loads = video_.take_loads(elapsed);
    fps_control(loads, now);
    report(loads, elapsed);
}

void Statistics::fps_control(std::span<const DisplayLoad> loads, Instant now) {
    const FpsControl::Decision decision = fps_control_.step(loads, now);
    if (decision.fps) {
        const int fps = static_cast<int>(*decision.fps);
        link_.send(misc_message([fps](vadro::Misc& misc) { misc.mutable_option()->set_custom_fps(fps); }));
        LOG_INFO("Set fps to {}", fps);
    }
    for (const int display : decision.refresh) {
        session_.request_keyframe(display);
        LOG_INFO("Refresh display {} to reduce delay", display);
    }
}

void Statistics::report(std::span<const DisplayLoad> loads, Duration elapsed) {
    const double kilobytes = static_cast<double>(link_.take_data_count()) / 1024;
    QualityStatus status{
        .speed = fmt::format("{:.2f}kB/s", kilobytes / std::chrono::duration<double>(elapsed).count()),
        .chroma = chroma_text(video_.chroma()),
    };
    for (const DisplayLoad& load : loads) status.fps[load.display] = load.fps;
    if (video_.format() != prask::CodecFormat::Unknown) status.codec_format = video_.format();
    session_.ui().update_quality_status(status);
}

}  // namespace kelvoran::client
