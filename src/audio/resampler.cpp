#include "audio/resampler.h"

#include <algorithm>

namespace kelvoran::audio {

Result<std::optional<AudioResampler>> AudioResampler::create(AudioResamplerConfig config) {
    if (config.input_rate == config.output_rate) return std::nullopt;
    if (config.input_rate == 0 || config.output_rate == 0 || config.channels == 0) {
        return fail("invalid audio resampler configuration: input_rate={}, output_rate={}, channels={}",
                    config.input_rate, config.output_rate, config.channels);
    }
    return AudioResampler(config);
}

AudioResampler::AudioResampler(AudioResamplerConfig config) : config_(config) {
    pending_.reserve(block_size({config.input_rate, config.channels}) + config.channels);
}

Result<> AudioResampler::process_into(Samples input, std::vector<float>& output) {
    const std::size_t channels = config_.channels;
    const std::uint64_t unit = config_.output_rate;
    if (input.size() % channels != 0) {
        return fail("audio resampler input length {} is not divisible by channel count {}", input.size(), channels);
    }
    // Room for the output once, from an estimate that is exact to within a frame or two.
    std::uint64_t scaled = 0;
    std::uint64_t room = 0;
    if (__builtin_mul_overflow(std::uint64_t{input.size() / channels}, unit, &scaled) ||
        __builtin_mul_overflow(scaled / config_.input_rate + 2, std::uint64_t{channels}, &room) ||
        room > output.max_size() - output.size()) {
        return fail("audio resampler output capacity overflow");
    }
    if (output.capacity() - output.size() < room) output.reserve(std::max(output.size() + room, 2 * output.capacity()));

    pending_.insert(pending_.end(), input.begin(), input.end());
    const std::uint64_t frames = pending_.size() / channels;
    if (frames == 0) return {};

    for (; position_ <= (frames - 1) * unit; position_ += config_.input_rate) {
        const std::uint64_t fraction = position_ % unit;
        const float weight = static_cast<float>(fraction) / static_cast<float>(unit);
        const float* const before = &pending_[position_ / unit * channels];
        const float* const after = fraction == 0 ? before : before + channels;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            output.push_back(before[channel] + weight * (after[channel] - before[channel]));
        }
    }

    const std::uint64_t consumed = std::min(frames, position_ / unit);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed * channels));
    position_ -= consumed * unit;
    return {};
}

Result<std::optional<AudioChunkResampler>> AudioChunkResampler::create(AudioResamplerConfig config) {
    if (config.input_rate == config.output_rate) return std::nullopt;
    if (config.output_rate < BLOCKS_PER_SECOND) return fail("invalid resampler output frame size: {}", 0);
    auto resampler = TRY(AudioResampler::create(config));
    return AudioChunkResampler(std::move(*resampler), {config.output_rate, config.channels});
}

AudioChunkResampler::AudioChunkResampler(AudioResampler resampler, AudioFormat output)
    : resampler_(std::move(resampler)), chunk_samples_(block_size(output)) {
    output_.reserve(2 * (chunk_samples_ + output.channels));
}

}  // namespace kelvoran::audio
