// The way from the session loop to one display's decode thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "base/message.h"
#include "client/media/video_budget.h"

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
/// key frame makes useless. A frame is refused when the frames that wait in all queues of the budget would take up
/// more than it allows. A key frame replaces what waits, so only a hostile host comes near that: one that sends large
/// frames faster than they are decoded.
class MediaQueue {
public:
    static constexpr std::size_t FRAME_CAPACITY = 120;

    enum class Pushed { Queued, DisplacedOldestFrame, Refused };

    /// The budget's bytes are shared with the session's other queues.
    explicit MediaQueue(std::shared_ptr<VideoBudget> budget = std::make_shared<VideoBudget>())
        : budget_(std::move(budget)) {}
    MediaQueue(const MediaQueue&) = delete;
    ~MediaQueue() { close(); }

    /// After `DisplacedOldestFrame` or `Refused` decoding needs a fresh start.
    Pushed push(MediaData item);
    /// Waits for an item. Gives nothing once the queue is closed.
    std::optional<MediaData> pop();
    /// What still waits is dropped.
    void close();

    std::size_t queued_frames() const;

private:
    /// For an item about to leave `items_`: gives back what it counted. The lock is held.
    void forget(const MediaData& item);

    const std::shared_ptr<VideoBudget> budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MediaData> items_;
    std::size_t queued_frames_ = 0;
    bool closed_ = false;
};

}  // namespace kelvoran::client
