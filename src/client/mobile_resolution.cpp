#include "client/mobile_resolution.h"

#include <cmath>
#include <limits>

namespace kelvoran::client {
namespace {

using vadro_common::config::Resolution;

constexpr int MAX_MOBILE_WIDTH = 1280;
constexpr double ASPECT_TOLERANCE = 0.02;

int logical_length(int pixels, double scale) {
    const double length = std::round(pixels / (scale > 0 ? scale : 1));
    return static_cast<int>(std::clamp<double>(length, 0, std::numeric_limits<int>::max()));
}

double aspect_of(Resolution size) {
    return static_cast<double>(size.w) / size.h;
}

}  // namespace

std::optional<Resolution> native_resolution(const vadro::PeerInfo& peer) {
    if (peer.current_display() < 0 || peer.current_display() >= peer.displays_size()) return std::nullopt;
    const vadro::DisplayInfo& display = peer.displays(peer.current_display());
    const vadro::Resolution& original = display.original_resolution();
    if (original.width() >= 1 && original.height() >= 1) return Resolution{original.width(), original.height()};
    return Resolution{logical_length(display.width(), display.scale()),
                      logical_length(display.height(), display.scale())};
}

std::optional<Resolution> mobile_resolution(const vadro::PeerInfo& peer) {
    const auto native = native_resolution(peer);
    if (!native || native->w < 1 || native->h < 1) return std::nullopt;

    std::optional<Resolution> best;
    for (const vadro::Resolution& offered : peer.resolutions().resolutions()) {
        const Resolution mode{offered.width(), offered.height()};
        const bool smaller = mode.w > 0 && mode.h > 0 && mode.w < native->w && mode.w <= MAX_MOBILE_WIDTH;
        const bool same_shape = smaller && std::abs(aspect_of(mode) - aspect_of(*native)) < ASPECT_TOLERANCE;
        if (same_shape && (!best || mode.w >= best->w)) best = mode;
    }
    return best;
}

}  // namespace kelvoran::client
