// Sound inside the program: interleaved floats, in frames of one sample for each channel.
#pragma once

#include <span>

#include "platform/audio.h"

namespace kelvoran::audio {

using platform::AudioFormat;
using Samples = std::span<const float>;

/// Sound travels in blocks of 10 ms.
inline constexpr std::uint32_t BLOCKS_PER_SECOND = 100;

/// The samples in one block, which is a little short at a rate such as 11025 Hz.
constexpr std::size_t block_size(AudioFormat format) {
    return std::size_t{format.sample_rate / BLOCKS_PER_SECOND} * format.channels;
}

/// A break in the sound is faded over 5 ms, which is too short to hear and long enough not to click.
constexpr std::size_t fade_frames(AudioFormat format) {
    return format.sample_rate / 200;
}

}  // namespace kelvoran::audio
