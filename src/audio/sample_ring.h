// The queue between a real-time audio callback and an ordinary thread, in either direction.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "audio/samples.h"

namespace kelvoran::audio {

/// For one writer and one reader. It has no lock, so neither waits for the other or loses sound because of it. When it
/// is full the newest sound wins. Counts are in samples; keep them, and the capacity, to whole frames.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : samples_(capacity) {}

    std::size_t capacity() const { return samples_.size(); }
    std::size_t size() const;

    // For the writer.
    /// Gives the number of samples that were discarded to make room.
    std::size_t push(Samples input);
    /// Discards the oldest samples.
    void skip(std::size_t count) { discard_before(std::min(head_ + count, tail_.load())); }

    struct Taken {
        std::size_t count = 0;
        /// Sound was discarded between the samples taken before and these.
        bool after_gap = false;
    };

    /// For the reader. Fills as much of `output` as it can. Gives nothing if the writer discarded those very samples
    /// in the meantime, in which case the next call gives newer ones.
    std::optional<Taken> pop(std::span<float> output);

private:
    std::size_t discard_before(std::uint64_t position);

    /// Atomic because the writer may overwrite what the reader is copying. The reader then fails to move `head_`.
    std::vector<std::atomic<float>> samples_;
    // Positions count from the start of the stream.
    std::atomic<std::uint64_t> head_ = 0;
    std::atomic<std::uint64_t> tail_ = 0;
    std::uint64_t read_until_ = 0;
};

}  // namespace kelvoran::audio
