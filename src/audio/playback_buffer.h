// What lies between the decode thread and the output device: the buffer that absorbs the network's jitter, and its
// real-time end.
#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "audio/crossfade.h"
#include "audio/sample_ring.h"

namespace kelvoran::audio {

/// How the output callback is faring, for the decode thread.
struct AudioPlaybackStatus {
    /// The device has begun to ask for sound. Whatever was queued before would only be delay.
    std::atomic<bool> reading = false;
    /// Callbacks whose samples were discarded while they read them.
    std::atomic<std::size_t> contended_reads = 0;
    /// The device or the sound server has gone, and the output with it: nothing will read what is queued.
    std::atomic<bool> has_gone = false;
};

/// Holds up to three seconds in the output's format. Belongs to the decode thread.
class AudioBuffer {
public:
    explicit AudioBuffer(AudioFormat format);

    /// Whole frames. Also sheds delay that has built up, after a stall or because the peer's clock runs faster.
    void push_samples(Samples samples, Instant now);

    AudioFormat format() const { return format_; }
    SampleRing& pcm() { return pcm_; }
    AudioPlaybackStatus& status() { return status_; }

private:
    static constexpr std::size_t CAPACITY_TENTHS = 30;

    std::size_t samples_per_second() const { return std::size_t{format_.sample_rate} * format_.channels; }
    void review_latency();

    AudioFormat format_;
    SampleRing pcm_;
    AudioPlaybackStatus status_;
    /// How many times unplayed sound has been discarded.
    std::uint64_t generation_ = 0;
    /// By tenths of a second: how often a push left that much queued.
    std::array<std::size_t, CAPACITY_TENTHS> occupancy_histogram_{};
    std::optional<Instant> last_review_;
};

/// The output callback. It fades out when the buffer runs dry, in when sound returns, and across what was discarded.
/// Sound returns only once a few packets' worth wait: the device asks at its own steady pace, but packets come when the
/// network brings them, and from an empty buffer the first late one would break the sound up again.
class AudioPlaybackWriter {
public:
    /// `buffer` must outlive it.
    explicit AudioPlaybackWriter(AudioBuffer& buffer);

    void operator()(std::span<float> output);

private:
    void smooth(std::span<float> samples, bool is_input);

    SampleRing& pcm_;
    AudioPlaybackStatus& status_;
    std::size_t channels_;
    /// In samples.
    std::size_t cushion_;
    Crossfade recovery_;
    bool had_input_ = false;
};

}  // namespace kelvoran::audio
