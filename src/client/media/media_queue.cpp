#include "client/media/media_queue.h"

#include <algorithm>

namespace kelvoran::client {
namespace {

bool is_droppable(const MediaData& item) {
    return std::holds_alternative<media::QueuedFrame>(item);
}

}  // namespace

MediaQueue::Pushed MediaQueue::push(MediaData item) {
    Pushed outcome = Pushed::Queued;
    {
        const std::scoped_lock lock(mutex_);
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
