// Measures how many frames per second a decoder could manage if it never had to wait for one.
#pragma once

#include <cstddef>
#include <optional>

#include "rt/prelude.h"

namespace kelvoran::client {

class DecodeRateMeter {
public:
    /// Counts a frame that took `busy` to decode and show. Every tenth counted frame gives a fresh rate.
    std::optional<std::size_t> record(Duration busy) {
        if (frames_seen_ < WARM_UP_FRAMES) {
            frames_seen_ += 1;
            return std::nullopt;
        }
        total_ += busy;
        counted_ += 1;

        std::optional<std::size_t> rate;
        if (const auto total_ms = static_cast<std::size_t>(total_ / 1ms); counted_ % 10 == 0 && total_ms > 0) {
            rate = counted_ * 1000 / total_ms;
        }
        if (counted_ == WINDOW_FRAMES) {
            total_ = {};
            counted_ = 0;
        }
        return rate;
    }

private:
    /// A new decoder spends its first frames on a key frame and on allocating, which says little about its pace.
    static constexpr std::size_t WARM_UP_FRAMES = 3;
    static constexpr std::size_t WINDOW_FRAMES = 30;

    std::size_t frames_seen_ = 0;
    std::size_t counted_ = 0;
    Duration total_{};
};

}  // namespace kelvoran::client
