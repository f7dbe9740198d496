#include "audio/crossfade.h"

#include <algorithm>

namespace kelvoran::audio {

Crossfade::Crossfade(AudioFormat format)
    : fade_frames_(fade_frames(format)),
      fade_position_(fade_frames_),
      fading_from_(format.channels),
      last_frame_(format.channels) {}

void Crossfade::restart() {
    std::ranges::copy(last_frame_, fading_from_.begin());
    fade_position_ = 0;
}

void Crossfade::apply(std::span<float> samples) {
    const std::size_t channels = last_frame_.size();
    if (samples.size() < channels) return;
    for (auto rest = samples; rest.size() >= channels && fade_position_ < fade_frames_; rest = rest.subspan(channels)) {
        const float weight = static_cast<float>(++fade_position_) / static_cast<float>(fade_frames_);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            rest[channel] = weight * rest[channel] + (1 - weight) * fading_from_[channel];
        }
    }
    std::ranges::copy(samples.last(channels), last_frame_.begin());
}

}  // namespace kelvoran::audio
