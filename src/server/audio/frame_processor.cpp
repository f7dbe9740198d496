#include "server/audio/frame_processor.h"

#include <algorithm>
#include <cmath>

namespace kelvoran::server {

using audio::AudioFormat;
using audio::Samples;

Result<CaptureFrameProcessor> CaptureFrameProcessor::create(AudioFormat device, AudioFormat encoder, Submit submit) {
    for (const AudioFormat format : {device, encoder}) {
        if (audio::block_size(format) > 0) continue;
        return fail("Invalid audio capture layout: sample_rate={}, channels={}", format.sample_rate, format.channels);
    }
    CaptureFrameProcessor processor(device, encoder, std::move(submit));
    processor.resampler_ = TRY(audio::AudioChunkResampler::create(
        {.input_rate = device.sample_rate, .output_rate = encoder.sample_rate, .channels = device.channels}));
    return processor;
}

CaptureFrameProcessor::CaptureFrameProcessor(AudioFormat device, AudioFormat encoder, Submit submit)
    : device_rate_(device.sample_rate),
      target_rate_(encoder.sample_rate),
      block_(audio::block_size(device)),
      mixdown_(device.channels, encoder.channels, encoder.sample_rate),
      submit_(std::move(submit)) {}

Result<> CaptureFrameProcessor::process(Samples delivered) {
    log_first_signs_of_life(delivered);
    while (!delivered.empty()) {
        const std::size_t count = std::min(delivered.size(), block_.size() - fill_);
        std::ranges::copy(delivered.first(count), &block_[fill_]);
        delivered = delivered.subspan(count);
        fill_ = (fill_ + count) % block_.size();
        if (fill_ == 0) TRY(process_block());
    }
    return {};
}

Result<> CaptureFrameProcessor::process_block() {
    const auto submit = [this](Samples chunk) { submit_(mixdown_.rechannel(chunk)); };
    if (!resampler_) {
        submit(block_);
    } else if (const auto resampled = resampler_->process_chunks(block_, submit); !resampled) {
        return fail("Failed to resample captured audio from {} Hz to {} Hz: {}", device_rate_, target_rate_,
                    resampled.error());
    }
    return {};
}

// These two lines tell a dead device from a muted one.
void CaptureFrameProcessor::log_first_signs_of_life(Samples delivered) {
    if (!delivered.empty() && !std::exchange(first_block_logged_, true)) {
        LOG_INFO("Audio capture received first PCM block: {} samples", delivered.size());
    }
    const auto is_audible = [](float sample) { return sample != 0 && std::isfinite(sample); };
    if (!first_nonzero_logged_ && std::ranges::any_of(delivered, is_audible)) {
        first_nonzero_logged_ = true;
        LOG_INFO("Audio capture received first nonzero PCM");
    }
}

}  // namespace kelvoran::server
