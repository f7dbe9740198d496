#include "audio/output.h"

namespace kelvoran::audio {

Result<AudioOutput> AudioOutput::start_audio(AudioFormat remote) {
    const auto device = platform::default_audio_output();
    if (!device) return fail(device.error().context("Failed to get default output device"));
    LOG_INFO("Using default output device: \"{}\"", device->name);
    LOG_INFO("Default output format: {}", device->format);
    LOG_INFO("Remote input format: {}", remote);

    // The system knows better than we do how to spread few channels over many speakers.
    if (remote.channels < device->format.channels) {
        auto output = build_output_stream(remote, {device->name, {device->format.sample_rate, remote.channels}});
        if (output) return output;
    }
    return build_output_stream(remote, *device);
}

Result<AudioOutput> AudioOutput::build_output_stream(AudioFormat remote, const platform::AudioDevice& device) {
    const AudioFormat format = device.format;
    if (format.channels == 0 || fade_frames(format) == 0) {
        return fail("invalid audio playback configuration: sample_rate={}, channels={}", format.sample_rate,
                    format.channels);
    }
    AudioOutput output(remote, format);
    output.resampler_ = TRY(AudioResampler::create(
        {.input_rate = remote.sample_rate, .output_rate = format.sample_rate, .channels = remote.channels}));

    auto produce = [buffer = output.buffer_,
                    write = AudioPlaybackWriter(*output.buffer_)](std::span<float> samples) mutable { write(samples); };
    auto on_lost = [buffer = output.buffer_](const Error& error) {
        LOG_WARN("Audio playback stream lost: {}", error);
        buffer->status().has_gone = true;
    };
    output.stream_ = TRY(platform::open_audio_output(device, std::move(produce), on_lost));
    TRY(output.stream_->start());
    return output;
}

AudioOutput::AudioOutput(AudioFormat remote, AudioFormat device)
    : remote_(remote),
      mix_(remote.channels, device.channels, device.sample_rate),
      buffer_(std::make_shared<AudioBuffer>(device)) {}

Result<> AudioOutput::play(Samples samples) {
    if (resampler_) {
        resampled_.clear();
        TRY(resampler_->process_into(samples, resampled_));
        samples = resampled_;
    }
    buffer_->push_samples(mix_.rechannel(samples), Clock::now());
    return {};
}

}  // namespace kelvoran::audio
