#include "client/media/media_queue.h"

#include <algorithm>

#include "prask/codec_format.h"

namespace kelvoran::client {
namespace {

bool is_droppable(const MediaData& item) {
    return std::holds_alternative<media::QueuedFrame>(item);
}

bool is_frame(const MediaData& item) {
    return std::holds_alternative<media::QueuedFrame>(item) || std::holds_alternative<media::Frame>(item);
}

/// What a `Frame` counts against the byte capacity; nothing for anything else.
std::size_t ordered_size(const MediaData& item) {
    const auto* ordered = std::get_if<media::Frame>(&item);
    return ordered ? ordered->frame.ByteSizeLong() : 0;
}

bool is_key_frame(const MediaData& item) {
    const auto* ordered = std::get_if<media::Frame>(&item);
    return ordered && prask::contains_key_frame(ordered->frame);
}

}  // namespace

MediaQueue::Pushed MediaQueue::push(MediaData item) {
    Pushed outcome = Pushed::Queued;
    {
        const std::scoped_lock lock(mutex_);
        // Decoding starts afresh at a key frame, so whatever waits before it would only be decoded to be replaced.
        if (is_key_frame(item)) {
            std::erase_if(items_, is_frame);
            queued_frames_ = 0;
            ordered_bytes_ = 0;
        }
        const std::size_t size = ordered_size(item);
        if (size > ORDERED_BYTES_CAPACITY - ordered_bytes_) return Pushed::Refused;
        ordered_bytes_ += size;

        if (is_droppable(item) && queued_frames_ == FRAME_CAPACITY) {
            items_.erase(std::ranges::find_if(items_, is_droppable));
            outcome = Pushed::DisplacedOldestFrame;
        } else if (is_droppable(item)) {
            queued_frames_ += 1;
        }
        items_.push_back(std::move(item));
    }
    changed_.notify_one();
    return outcome;
}

std::optional<MediaData> MediaQueue::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;

    MediaData item = std::move(items_.front());
    items_.pop_front();
    if (is_droppable(item)) queued_frames_ -= 1;
    ordered_bytes_ -= ordered_size(item);
    return item;
}

void MediaQueue::close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    changed_.notify_one();
}

std::size_t MediaQueue::queued_frames() const {
    const std::scoped_lock lock(mutex_);
    return queued_frames_;
}

}  // namespace kelvoran::client
