// Steers the host's frame rate by how well this machine's decoders keep up.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "rt/prelude.h"

namespace kelvoran::client {

/// How one display's decoder fared in the last second.
struct DisplayLoad {
    int display = 0;
    /// Frames per second that it showed.
    int fps = 0;
    /// Frames waiting to be decoded.
    std::size_t queued = 0;
    /// Frames per second that it could decode, once measured.
    std::optional<std::size_t> decode_rate;
};

class FpsControl {
public:
    struct Decision {
        /// The rate to ask of the host; absent while the last one stands.
        std::optional<std::size_t> fps;
        /// Displays so far behind that skipping to a new key frame beats catching up.
        std::vector<int> refresh;
    };

    explicit FpsControl(bool direct) : direct_(direct) {}

    /// Called once a second with every display that has sent video.
    Decision step(std::span<const DisplayLoad> displays, Instant now);

    /// The host no longer runs at the rate we last asked for, so the next step asks again.
    void forget_rate() { last_fps_.reset(); }

private:
    /// In ascending order of weight: one display that votes `Lower` overrules all others.
    enum class Vote { Keep, Raise, Lower };

    struct RateControl {
        unsigned refreshes = 0;
        unsigned calm_ticks = 0;
        unsigned idle_ticks = 0;
        Instant last_refresh;
    };

    std::optional<std::size_t> slowest_active_rate(std::span<const DisplayLoad> displays);
    std::optional<std::size_t> choose_rate(std::span<const DisplayLoad> displays, std::size_t slowest_rate);
    Vote vote(const DisplayLoad& load, std::size_t target);
    bool claim_refresh(const DisplayLoad& load, std::size_t slowest_rate, Instant now);

    bool direct_;
    std::optional<std::size_t> last_fps_;
    std::map<int, RateControl> rate_control_;
};

}  // namespace kelvoran::client
