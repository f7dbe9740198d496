#include "prask/encode/encoder_cfg.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "rt/prelude.h"

namespace prask {
namespace {

struct BitrateStep {
    Size size;
    float kbps;
};

constexpr std::array BITRATE_STEPS{
    BitrateStep{{640, 480}, 400},     BitrateStep{{800, 600}, 500},    BitrateStep{{1024, 768}, 800},
    BitrateStep{{1280, 720}, 1000},   BitrateStep{{1366, 768}, 1100},  BitrateStep{{1440, 900}, 1300},
    BitrateStep{{1600, 900}, 1500},   BitrateStep{{1920, 1080}, 2073}, BitrateStep{{2048, 1080}, 2200},
    BitrateStep{{2560, 1440}, 3000},  BitrateStep{{3440, 1440}, 4000}, BitrateStep{{3840, 2160}, 5000},
    BitrateStep{{7680, 4320}, 12000},
};

unsigned useful_threads(std::int64_t pixels) {
    if (pixels < Size{640, 360}.pixels()) return 1;
    if (pixels < Size{1280, 720}.pixels()) return 2;
    if (pixels < Size{2560, 1440}.pixels()) return 4;
    return 8;
}

}  // namespace

std::string to_string(const EncoderCfg& cfg) {
    return fmt::format("{} {}x{}, quality: {}, keyframe_interval: {}, fps: {}, ltr: {}", cfg.codec, cfg.size.width,
                       cfg.size.height, cfg.quality,
                       cfg.keyframe_interval ? std::to_string(*cfg.keyframe_interval) : "none", cfg.fps, cfg.ltr);
}

std::uint32_t base_bitrate(Size size) {
    const auto distance = [&](const BitrateStep& step) { return std::abs(step.size.pixels() - size.pixels()); };
    const BitrateStep nearest = std::ranges::min(BITRATE_STEPS, {}, distance);
    return std::lround(static_cast<float>(size.pixels()) / static_cast<float>(nearest.size.pixels()) * nearest.kbps);
}

unsigned configured_processors() {
    return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_CONF), 1L));
}

unsigned encoder_thread_num(Size size, unsigned processors) {
    const unsigned threads = std::bit_floor(std::clamp(processors, 1u, useful_threads(size.pixels())));
    LOG_INFO("encoder threads for {}x{}: {}", size.width, size.height, threads);
    return threads;
}

Quantizers Quantizers::for_quality(float quality, Quantizers coarsest, Quantizers finest) {
    const float share = std::clamp(std::trunc(quality * 100), 0.0f, 200.0f) / 200;
    const auto between = [share](unsigned coarse, unsigned fine) {
        return static_cast<unsigned>(
            std::lround((1 - share) * static_cast<float>(coarse) + share * static_cast<float>(fine)));
    };
    return {.min = between(coarsest.min, finest.min), .max = between(coarsest.max, finest.max)};
}

}  // namespace prask
