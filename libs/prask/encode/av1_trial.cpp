#include "prask/encode/av1_trial.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "base/message.h"
#include "prask/convert.h"
#include "prask/encode/aom_encoder.h"
#include "rt/thread.h"
#include "vadro_common/config/config.h"

namespace prask {
namespace {

using namespace vadro_common::config;

constexpr Size PICTURE{1920, 1080};
constexpr std::size_t STRIDE = std::size_t{BGRA_BYTES} * PICTURE.width;
constexpr int FRAMES = 10;
constexpr auto KEY_FRAME_LIMIT = 90ms;
constexpr auto LATER_FRAME_LIMIT = 30ms;

/// A noisy square on black, which moves and brightens from frame to frame.
void paint(int index, std::minstd_rand& random, std::vector<std::uint8_t>& bgra) {
    constexpr std::size_t SIDE = 300;
    constexpr std::size_t STEP = 50;
    static_assert(STEP * (FRAMES - 1) + SIDE <= PICTURE.height);

    bgra.assign(STRIDE * PICTURE.height, 0);
    std::uniform_int_distribution<int> noise(0, 254);
    const float brightness = static_cast<float>(index) / FRAMES * 255;
    const std::size_t corner = STEP * index;
    for (std::size_t y = corner; y < corner + SIDE; ++y) {
        for (std::size_t x = corner; x < corner + SIDE; ++x) {
            const float grey = std::min(brightness + static_cast<float>(noise(random)) / 255 * 50, 255.0f);
            std::uint8_t* pixel = &bgra[y * STRIDE + x * BGRA_BYTES];
            std::fill_n(pixel, 3, static_cast<std::uint8_t>(grey));
            pixel[3] = 255;
        }
    }
}

Result<bool> av1_is_fast_enough() {
    const auto encoder = TRY(make_aom_encoder({.codec = CodecFormat::AV1, .size = PICTURE}, false));
    std::minstd_rand random(std::random_device{}());
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> planes;
    Duration key{};
    Duration later{};

    const Instant start = Clock::now();
    for (int index = 0; index < FRAMES; ++index) {
        paint(index, random, bgra);
        TRY(convert_to_yuv({.data = bgra, .stride = STRIDE, .size = PICTURE}, encoder->yuvfmt(), planes));
        const Instant before = Clock::now();
        const auto frame = encoder->encode_to_message(Yuv{planes}, (before - start) / 1ms);
        (index == 0 ? key : later) += Clock::now() - before;
        if (!frame) LOG_DEBUG("av1 encode failed");
        if (!frame && index == 0) return false;
    }

    using Millis = std::chrono::duration<double, std::milli>;
    const Duration non_key = later / (FRAMES - 1);
    LOG_INFO("av1 time: key: {:.3}, non-key: {:.3}, consume: {:.3}", Millis(key), Millis(non_key),
             Millis(Clock::now() - start));
    return key < KEY_FRAME_LIMIT && non_key < LATER_FRAME_LIMIT;
}

}  // namespace

void test_av1() {
    if (!Config::get_option(keys::AV1_TEST).empty()) {
        LOG_INFO("skip test av1");
        return;
    }
    static std::once_flag started;
    std::call_once(started, [] {
        rt::spawn_thread("av1-trial",
                         [] { Config::set_option(keys::AV1_TEST, av1_is_fast_enough().value_or(false) ? "Y" : "N"); });
    });
}

}  // namespace prask
