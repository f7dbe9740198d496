// What the decoders and waiting frames of one session may take up together. The host names the displays and states
// their sizes and the pictures that their decoders keep, so without one bound for all of them it could make the
// controller allocate gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelvoran::client {

class VideoBudget {
public:
    /// Four 4K screens, or one 8K screen.
    static constexpr std::int64_t PIXELS = std::int64_t{4} * 3840 * 2160;
    /// What the decoders of that many pixels take in the codec whose decoder takes the most.
    static const std::int64_t BYTES;

    /// What a decoder takes: the pixels of its largest picture, and the memory of all it keeps.
    struct Cost {
        std::int64_t pixels = 0;
        std::int64_t bytes = 0;
    };
    /// Frames waiting to be decoded, of all displays.
    static constexpr std::size_t WAITING_BYTES = 64 << 20;

    explicit VideoBudget(Cost decoding = {PIXELS, BYTES}, std::size_t waiting_bytes = WAITING_BYTES)
        : decoding_left_(decoding), bytes_left_(waiting_bytes) {}
    VideoBudget(const VideoBudget&) = delete;

    /// What one decoder takes. It gives it back when destroyed.
    class Share {
    public:
        explicit Share(std::shared_ptr<VideoBudget> budget) : budget_(std::move(budget)) {}
        Share(const Share&) = delete;
        ~Share() { resize({}); }

        /// Whether the share could become `cost`; it stays as it was when not. Shrinking always succeeds.
        bool resize(Cost cost);
        Cost cost() const { return cost_; }
        /// The most that the share could become now, of each.
        Cost available() const;

    private:
        std::shared_ptr<VideoBudget> budget_;
        Cost cost_;
    };

    /// For a frame that is to wait; false when the session's frames would take up too much.
    bool take_bytes(std::size_t bytes);
    void give_bytes(std::size_t bytes);

private:
    std::mutex mutex_;
    Cost decoding_left_;
    std::size_t bytes_left_;
};

}  // namespace kelvoran::client
