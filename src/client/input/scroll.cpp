#include "client/input/scroll.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvoran::client {
namespace {

struct Scaling {
    double factor;
    bool trackpad;
};

Scaling scaling_for(bool precise, std::string_view platform) {
    if (!precise) return {.factor = 1.0, .trackpad = false};
    if (platform == "Windows") return {.factor = 2.5, .trackpad = true};
    if (platform == "Mac OS") return {.factor = 1.0, .trackpad = true};
    return {.factor = 0.06, .trackpad = false};
}

int take_whole_steps(double& remainder, double delta) {
    // One NaN in the remainder would stop all scrolling for good.
    if (!std::isfinite(delta)) return 0;
    double whole = 0;
    remainder = std::modf(remainder + delta, &whole);
    constexpr double limit = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(whole, -limit, limit));
}

}  // namespace

std::optional<ScrollAccumulator::Steps> ScrollAccumulator::add(Delta delta, std::string_view peer_platform) {
    const Scaling scaling = scaling_for(delta.precise, peer_platform);
    const Steps steps{
        .x = take_whole_steps(remainder_x_, delta.dx * scaling.factor),
        .y = take_whole_steps(remainder_y_, delta.dy * scaling.factor),
        .trackpad = scaling.trackpad,
    };
    return steps.x == 0 && steps.y == 0 ? std::nullopt : std::optional(steps);
}

}  // namespace kelvoran::client
