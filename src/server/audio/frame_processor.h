// The real-time half of capture: from whatever the device delivers to blocks in the encoder's format.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "audio/channel_mix.h"
#include "audio/resampler.h"

namespace kelvoran::server {

/// Once it is made it neither waits nor allocates.
class CaptureFrameProcessor {
public:
    using Submit = std::move_only_function<void(audio::Samples block)>;

    static Result<CaptureFrameProcessor> create(audio::AudioFormat device, audio::AudioFormat encoder, Submit submit);

    /// Takes any number of samples, and keeps those that don't fill a block for the next call.
    Result<> process(audio::Samples delivered);

private:
    CaptureFrameProcessor(audio::AudioFormat device, audio::AudioFormat encoder, Submit submit);

    Result<> process_block();
    void log_first_signs_of_life(audio::Samples delivered);

    std::uint32_t device_rate_;
    std::uint32_t target_rate_;
    std::vector<float> block_;
    std::size_t fill_ = 0;
    std::optional<audio::AudioChunkResampler> resampler_;
    audio::ChannelMix mixdown_;
    Submit submit_;
    bool first_block_logged_ = false;
    bool first_nonzero_logged_ = false;
};

}  // namespace kelvoran::server
