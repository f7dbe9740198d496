// The way from the session loop to one display's decode thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "base/message.h"

namespace kelvoran::client {

namespace media {
/// A frame that builds on the one before it, and so is of no use once any has been lost.
struct QueuedFrame {
    vadro::VideoFrame frame;
};
/// A key frame or a recovery frame: decoding can resume from it.
struct Frame {
    vadro::VideoFrame frame;
};
struct DecoderReset {};
struct Record {
    bool on = false;
};
}  // namespace media

using MediaData = std::variant<media::QueuedFrame, media::Frame, media::DecoderReset, media::Record>;

/// Keeps the order of all that it is given. It drops `QueuedFrame`s when too many wait, and every frame that a newer
/// key frame makes useless. Only a `Frame` can be refused.
class MediaQueue {
public:
    static constexpr std::size_t FRAME_CAPACITY = 120;
    /// What `Frame`s may take up together. A key frame replaces what waits, so only a hostile host comes near it: one
    /// that sends large recovery frames faster than they are decoded.
    static constexpr std::size_t ORDERED_BYTES_CAPACITY = 64 << 20;

    enum class Pushed { Queued, DisplacedOldestFrame, Refused };

    /// After `DisplacedOldestFrame` or `Refused` decoding needs a fresh start.
    Pushed push(MediaData item);
    /// Waits for an item. Gives nothing once the queue is closed.
    std::optional<MediaData> pop();
    /// What still waits is dropped.
    void close();

    std::size_t queued_frames() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MediaData> items_;
    std::size_t queued_frames_ = 0;
    /// Of the `Frame`s that wait.
    std::size_t ordered_bytes_ = 0;
    bool closed_ = false;
};

}  // namespace kelvoran::client
