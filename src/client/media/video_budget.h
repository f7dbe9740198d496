// What the decoders and waiting frames of one session may take up together. The host names the displays, states their
// sizes, and makes their decoders keep as many pictures as its streams ask for, so without one bound for all of them
// it could make the controller allocate gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace prask {
class DecodingMemory;
}

namespace kelvoran::client {

class VideoBudget {
public:
    /// Four 4K screens, or one 8K screen.
    static constexpr std::int64_t PIXELS = std::int64_t{4} * 3840 * 2160;
    /// What the decoders of the session may hold at once, as they allocate it. The costliest stream of our hosts,
    /// VP9 of 4:4:4 pictures at 8K, fits.
    static constexpr std::int64_t DECODING_BYTES = std::int64_t{1040} << 20;
    /// Frames waiting to be decoded, of all displays.
    static constexpr std::size_t WAITING_BYTES = 64 << 20;

    explicit VideoBudget(std::int64_t pixels = PIXELS, std::int64_t decoding_bytes = DECODING_BYTES,
                         std::size_t waiting_bytes = WAITING_BYTES);
    VideoBudget(const VideoBudget&) = delete;
    ~VideoBudget();

    /// The pixels of the largest picture of one decoder. It gives them back when destroyed.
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

    /// What the decoders of all displays take from as their libraries allocate, each on its own thread.
    const std::shared_ptr<prask::DecodingMemory>& decoding_memory() const { return decoding_memory_; }

    /// For a frame that is to wait; false when the session's frames would take up too much.
    bool take_bytes(std::size_t bytes);
    void give_bytes(std::size_t bytes);

private:
    std::mutex mutex_;
    std::int64_t pixels_left_;
    std::size_t bytes_left_;
    const std::shared_ptr<prask::DecodingMemory> decoding_memory_;
};

}  // namespace kelvoran::client
