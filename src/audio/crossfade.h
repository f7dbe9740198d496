// Hides a break in a stream of sound, which would otherwise be heard as a click.
#pragma once

#include <vector>

#include "audio/samples.h"

namespace kelvoran::audio {

/// Sees all of a stream's frames, which start from silence. It never allocates once it is made.
class Crossfade {
public:
    explicit Crossfade(AudioFormat format);

    /// The frames to come don't continue the last one: they are faded in from it.
    void restart();
    /// Whole frames, changed in place.
    void apply(std::span<float> samples);

private:
    std::size_t fade_frames_;
    std::size_t fade_position_;
    std::vector<float> fading_from_;
    std::vector<float> last_frame_;
};

}  // namespace kelvoran::audio
