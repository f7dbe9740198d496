// A peer's sound on its way to the default output device.
#pragma once

#include <memory>
#include <optional>

#include "audio/channel_mix.h"
#include "audio/playback_buffer.h"
#include "audio/resampler.h"

namespace kelvoran::audio {

/// Plays at the device's own rate for as long as it lives. It falls silent if the device goes, and says so in its
/// status.
class AudioOutput {
public:
    static Result<AudioOutput> start_audio(AudioFormat remote);

    AudioFormat remote_format() const { return remote_; }
    AudioPlaybackStatus& status() { return buffer_->status(); }

    /// Takes samples in the remote format.
    Result<> play(Samples samples);

private:
    AudioOutput(AudioFormat remote, AudioFormat device);
    static Result<AudioOutput> build_output_stream(AudioFormat remote, const platform::AudioDevice& device);

    AudioFormat remote_;
    std::optional<AudioResampler> resampler_;
    std::vector<float> resampled_;
    ChannelMix mix_;
    /// Shared with the callback of the stream.
    std::shared_ptr<AudioBuffer> buffer_;
    std::unique_ptr<platform::AudioStream> stream_;
};

}  // namespace kelvoran::audio
