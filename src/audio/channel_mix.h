// Converts sound from one number of channels to another.
#pragma once

#include <array>
#include <vector>

#include "audio/samples.h"

namespace kelvoran::audio {

/// A table of weights, worked out once from where the speakers of the two layouts stand. Nothing is clamped.
/// More than eight channels have no known layout: the first two are taken for left and right, and the rest are silent.
class ChannelMix {
public:
    static constexpr std::size_t MAX_SPEAKERS = 8;
    /// How much of one input goes to each output.
    using Gains = std::array<float, MAX_SPEAKERS>;

    /// Neither count may be zero. A block at `sample_rate` is mixed without allocating.
    ChannelMix(std::uint32_t from, std::uint32_t to, std::uint32_t sample_rate);

    /// The result is valid until the next call. An incomplete last frame is left out.
    Samples rechannel(Samples input);

private:
    std::size_t from_;
    std::size_t to_;
    std::vector<Gains> weights_;  ///< By input channel.
    std::vector<float> output_;
};

}  // namespace kelvoran::audio
