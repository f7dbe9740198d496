#include "audio/playback_buffer.h"

#include <algorithm>

#include "vadro_common/log_throttle.h"

namespace kelvoran::audio {
namespace {

constexpr auto REVIEW_PERIOD = 12s;
/// Less delay than this is not worth a skip in the sound.
constexpr std::size_t TOLERATED_TENTHS = 6;
/// A skip is measured in steps of 25 ms: a quarter of a tenth of a second.
constexpr std::size_t STEPS_PER_TENTH = 4;
/// Packets are 10 ms long, so this leaves about 20 ms for one to be late.
constexpr std::size_t CUSHION_BLOCKS = 3;

}  // namespace

AudioBuffer::AudioBuffer(AudioFormat format) : format_(format), pcm_(samples_per_second() * CAPACITY_TENTHS / 10) {}

void AudioBuffer::push_samples(Samples samples, Instant now) {
    if (const std::size_t discarded = pcm_.push(samples)) {
        ++generation_;
        LOG_THROTTLED(DEBUG, 5s, "Audio buffer capacity discard: samples={}, generation={}", discarded, generation_);
    }
    ++occupancy_histogram_[std::min(pcm_.size() * 10 / samples_per_second(), CAPACITY_TENTHS - 1)];

    if (!last_review_) last_review_ = now;
    if (now - *last_review_ < REVIEW_PERIOD) return;
    last_review_ = now;
    review_latency();
}

// Skips a quarter of the usual level, but no more than two thirds of the lowest: the rest was needed against jitter.
void AudioBuffer::review_latency() {
    const auto histogram = std::exchange(occupancy_histogram_, {});
    const std::size_t lowest = std::ranges::find_if(histogram, std::identity{}) - histogram.begin();
    const std::size_t usual = std::ranges::max_element(histogram) - histogram.begin();
    if (usual < TOLERATED_TENTHS) return;

    const std::size_t spare_tenths = 2 * lowest / 3;
    const std::size_t steps = std::min(usual, STEPS_PER_TENTH * spare_tenths);
    std::size_t length = pcm_.capacity() * steps / (CAPACITY_TENTHS * STEPS_PER_TENTH);
    // A part of a frame would shift every channel to another speaker.
    length -= length % format_.channels;
    if (length == 0 || pcm_.size() <= 3 * length) return;

    pcm_.skip(length);
    ++generation_;
    LOG_INFO("skip {}, based {} {}, generation={}", length, steps, spare_tenths, generation_);
}

AudioPlaybackWriter::AudioPlaybackWriter(AudioBuffer& buffer)
    : pcm_(buffer.pcm()),
      status_(buffer.status()),
      channels_(buffer.format().channels),
      cushion_(std::min(CUSHION_BLOCKS * block_size(buffer.format()), buffer.pcm().capacity())),
      recovery_(buffer.format()) {}

void AudioPlaybackWriter::operator()(std::span<float> output) {
    status_.reading = true;
    const auto frames = output.first(output.size() - output.size() % channels_);
    const bool is_waiting = !had_input_ && pcm_.size() < cushion_;
    const auto popped = is_waiting ? SampleRing::Taken{} : pcm_.pop(frames);
    if (!popped) ++status_.contended_reads;
    const auto taken = popped.value_or(SampleRing::Taken{});

    std::ranges::fill(output.subspan(taken.count), 0.0F);
    if (taken.after_gap) recovery_.restart();
    smooth(frames.first(taken.count), /*is_input=*/true);
    smooth(frames.subspan(taken.count), /*is_input=*/false);
}

void AudioPlaybackWriter::smooth(std::span<float> samples, bool is_input) {
    if (samples.empty()) return;
    if (std::exchange(had_input_, is_input) != is_input) recovery_.restart();
    recovery_.apply(samples);
}

}  // namespace kelvoran::audio
