#include "audio/channel_mix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvoran::audio {
namespace {

using Gains = ChannelMix::Gains;

/// Degrees from straight ahead, positive to the right.
using Angle = int;
constexpr Angle RIGHT = 90;
constexpr Angle BEHIND = 180;
constexpr Angle FULL_TURN = 360;
/// Stands in for an angle: the low-frequency channel has no direction.
constexpr Angle LFE = 1000;
constexpr std::size_t LFE_CHANNEL = 3;
constexpr std::size_t FEWEST_WITH_LFE = 6;

/// By channel count.
constexpr std::array<Angle, ChannelMix::MAX_SPEAKERS> LAYOUTS[] = {
    {0},
    {-90, 90},
    {-90, 90, 0},
    {-30, 30, -110, 110},
    {-30, 30, 0, -110, 110},
    {-30, 30, 0, LFE, -110, 110},
    {-30, 30, 0, LFE, 180, -90, 90},
    {-30, 30, 0, LFE, -150, 150, -90, 90},
};

std::span<const Angle> layout_of(std::size_t channels) {
    return std::span(LAYOUTS[channels - 1]).first(channels);
}

/// Shares a sound between two speakers at constant power. At 0 it is all in the first, at 1 all in the second.
Gains crossfade(std::size_t first, std::size_t second, double progress) {
    Gains gains{};
    gains[second] = static_cast<float>(std::sin(progress * std::numbers::pi / 2));
    gains[first] = static_cast<float>(std::sin((1 - progress) * std::numbers::pi / 2));
    return gains;
}

Gains pan_between_neighbours(Angle source, std::span<const Angle> speakers) {
    const auto nearest = [&](int direction) {
        const auto arc = [&](Angle speaker) {
            return speaker == LFE ? FULL_TURN : (direction * (speaker - source) + FULL_TURN) % FULL_TURN;
        };
        const auto found = std::ranges::min_element(speakers, {}, arc);
        return std::pair(found - speakers.begin(), arc(*found));
    };
    const auto [left, to_left] = nearest(-1);
    const auto [right, to_right] = nearest(1);
    return crossfade(left, right, to_left == 0 ? 0 : static_cast<double>(to_left) / (to_left + to_right));
}

Gains pan(Angle source, std::size_t channels) {
    Gains gains{};
    if (source == LFE) {
        if (channels < 5) return pan(BEHIND, channels);
        if (channels >= FEWEST_WITH_LFE) gains[LFE_CHANNEL] = 1;
        return gains;
    }
    if (channels == 1) return {1};
    if (channels == 2) return crossfade(0, 1, static_cast<double>(source + RIGHT) / BEHIND);
    // Three speakers all stand in front, so what is behind is mirrored there.
    if (channels == 3 && std::abs(source) > RIGHT) source = (source < 0 ? -BEHIND : BEHIND) - source;
    return pan_between_neighbours(source, layout_of(channels));
}

std::vector<Gains> weights_for(std::size_t from, std::size_t to) {
    constexpr float SIDE = 2.0F / 3;
    constexpr float CENTRE = 1.0F / 3;
    if (from == 1) return {{1, 1}};
    if (from == 2 && to >= 2) return {{1, 0}, {0, 1}};
    if (from == 3 && to >= 5) return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (from == 3 && (to == 2 || to == 4))
        return {{SIDE, 0, SIDE, 0}, {0, SIDE, 0, SIDE}, {CENTRE, CENTRE, CENTRE, CENTRE}};

    const std::size_t directional = from >= FEWEST_WITH_LFE ? from - 1 : from;
    const float scale = std::min(1.0F, static_cast<float>(to) / static_cast<float>(directional));
    std::vector<Gains> weights;
    for (const Angle source : layout_of(from)) {
        for (float& gain : weights.emplace_back(pan(source, to))) gain *= scale;
    }
    return weights;
}

std::size_t speakers_among(std::size_t channels) {
    return channels > ChannelMix::MAX_SPEAKERS ? 2 : channels;
}

}  // namespace

ChannelMix::ChannelMix(std::uint32_t from, std::uint32_t to, std::uint32_t sample_rate)
    : from_(from), to_(to), weights_(weights_for(speakers_among(from), speakers_among(to))) {
    output_.reserve(block_size({sample_rate, to}));
}

Samples ChannelMix::rechannel(Samples input) {
    const std::size_t frames = input.size() / from_;
    if (from_ == to_) return input.first(frames * from_);

    const std::size_t speakers = speakers_among(to_);
    output_.assign(frames * to_, 0);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t source = 0; source < weights_.size(); ++source) {
            for (std::size_t speaker = 0; speaker < speakers; ++speaker) {
                output_[frame * to_ + speaker] += weights_[source][speaker] * input[frame * from_ + source];
            }
        }
    }
    return output_;
}

}  // namespace kelvoran::audio
