// Converts a stream from one sample rate to another by linear interpolation.
#pragma once

#include <optional>
#include <vector>

#include "audio/samples.h"

namespace kelvoran::audio {

struct AudioResamplerConfig {
    std::uint32_t input_rate = 0;
    std::uint32_t output_rate = 0;
    std::uint32_t channels = 0;
};

/// However the input is cut up, the output is the same, and it never drifts.
class AudioResampler {
public:
    /// Gives none if the rates are equal.
    static Result<std::optional<AudioResampler>> create(AudioResamplerConfig config);

    /// Appends to `output`. An input that isn't whole frames is refused and changes nothing.
    Result<> process_into(Samples input, std::vector<float>& output);

private:
    explicit AudioResampler(AudioResamplerConfig config);

    AudioResamplerConfig config_;
    /// Of the next output frame, from the start of `pending_`, in units of 1 / `output_rate` input frames.
    std::uint64_t position_ = 0;
    /// Between calls, at most the one frame that waits for its neighbour.
    std::vector<float> pending_;
};

/// A resampler whose output comes in blocks. Fed a block at a time, it never allocates.
class AudioChunkResampler {
public:
    /// Gives none if the rates are equal.
    static Result<std::optional<AudioChunkResampler>> create(AudioResamplerConfig config);

    Result<> process_chunks(Samples input, std::invocable<Samples> auto on_chunk) {
        TRY(resampler_.process_into(input, output_));
        Samples rest = output_;
        for (; rest.size() >= chunk_samples_; rest = rest.subspan(chunk_samples_)) on_chunk(rest.first(chunk_samples_));
        output_.erase(output_.begin(), output_.end() - std::ssize(rest));
        return {};
    }

private:
    AudioChunkResampler(AudioResampler resampler, AudioFormat output);

    AudioResampler resampler_;
    std::size_t chunk_samples_;
    std::vector<float> output_;
};

}  // namespace kelvoran::audio
