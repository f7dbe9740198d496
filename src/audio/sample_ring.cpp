#include "audio/sample_ring.h"

#include <algorithm>

namespace kelvoran::audio {

std::size_t SampleRing::size() const {
    const std::uint64_t head = head_;
    return std::min<std::uint64_t>(tail_ - head, capacity());
}

std::size_t SampleRing::push(Samples input) {
    const Samples kept = input.last(std::min(input.size(), capacity()));
    const std::uint64_t tail = tail_;
    const std::uint64_t end = tail + kept.size();
    const std::size_t displaced = end > capacity() ? discard_before(end - capacity()) : 0;

    std::size_t index = tail % capacity();
    for (const float sample : kept) {
        samples_[index].store(sample, std::memory_order_relaxed);
        if (++index == capacity()) index = 0;
    }
    tail_ = end;
    return displaced + input.size() - kept.size();
}

std::size_t SampleRing::discard_before(std::uint64_t position) {
    std::uint64_t head = head_;
    while (head < position) {
        if (head_.compare_exchange_weak(head, position)) return position - head;
    }
    return 0;
}

std::optional<SampleRing::Taken> SampleRing::pop(std::span<float> output) {
    std::uint64_t head = head_;
    const std::size_t count = std::min<std::uint64_t>(output.size(), tail_ - head);

    std::size_t index = head % capacity();
    for (float& sample : output.first(count)) {
        sample = samples_[index].load(std::memory_order_relaxed);
        if (++index == capacity()) index = 0;
    }
    if (!head_.compare_exchange_strong(head, head + count)) return std::nullopt;
    if (count == 0) return Taken{};
    return Taken{.count = count, .after_gap = std::exchange(read_until_, head + count) != head};
}

}  // namespace kelvoran::audio
