// Turns fractional scroll deltas into the whole steps that a host understands, losing none of the fractions.
#pragma once

#include <optional>
#include <string_view>

namespace kelvoran::client {

class ScrollAccumulator {
public:
    struct Delta {
        double dx = 0;
        double dy = 0;
        /// In pixels, as from a trackpad; otherwise in notches of a wheel.
        bool precise = false;
    };

    struct Steps {
        int x = 0;
        int y = 0;
        /// To be sent as a trackpad scroll; otherwise as wheel notches.
        bool trackpad = false;

        bool operator==(const Steps&) const = default;
    };

    /// Nothing until the deltas add up to a whole step.
    std::optional<Steps> add(Delta delta, std::string_view peer_platform);

private:
    double remainder_x_ = 0;
    double remainder_y_ = 0;
};

}  // namespace kelvoran::client
