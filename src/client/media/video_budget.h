// What the decoders and waiting frames of one session may take up together. The host names the displays and states
// their sizes, so without one bound for all of them it could make the controller allocate gigabytes.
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
    /// Frames waiting to be decoded, of all displays.
    static constexpr std::size_t WAITING_BYTES = 64 << 20;

    explicit VideoBudget(std::int64_t pixels = PIXELS, std::size_t waiting_bytes = WAITING_BYTES)
        : pixels_left_(pixels), bytes_left_(waiting_bytes) {}
    VideoBudget(const VideoBudget&) = delete;

    /// The pixels that one decoder holds. It gives them back when destroyed.
    class Share {
    public:
        explicit Share(std::shared_ptr<VideoBudget> budget) : budget_(std::move(budget)) {}
        Share(const Share&) = delete;
        ~Share() { resize(0); }

        /// Whether the share could become `pixels`; it stays as it was when not. Shrinking always succeeds.
        bool resize(std::int64_t pixels);
        std::int64_t pixels() const { return pixels_; }
        /// The most that the share could become now.
        std::int64_t available() const;

    private:
        std::shared_ptr<VideoBudget> budget_;
        std::int64_t pixels_ = 0;
    };

    /// For a frame that is to wait; false when the session's frames would take up too much.
    bool take_bytes(std::size_t bytes);
    void give_bytes(std::size_t bytes);

private:
    std::mutex mutex_;
    std::int64_t pixels_left_;
    std::size_t bytes_left_;
};

}  // namespace kelvoran::client
