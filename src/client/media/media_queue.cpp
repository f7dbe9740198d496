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

/// What it counts against the budget's bytes; nothing for what is not a frame.
std::size_t size_of(const MediaData& item) {
    if (const auto* queued = std::get_if<media::QueuedFrame>(&item)) return queued->frame.ByteSizeLong();
    if (const auto* ordered = std::get_if<media::Frame>(&item)) return ordered->frame.ByteSizeLong();
    return 0;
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
            std::erase_if(items_,
                          [this](const MediaData& waiting) { return is_frame(waiting) && (forget(waiting), true); });
        }
        if (!budget_->take_bytes(size_of(item))) return Pushed::Refused;

        if (is_droppable(item) && queued_frames_ == FRAME_CAPACITY) {
            const auto oldest = std::ranges::find_if(items_, is_droppable);
            forget(*oldest);
            items_.erase(oldest);
            outcome = Pushed::DisplacedOldestFrame;
        }
        if (is_droppable(item)) queued_frames_ += 1;
        items_.push_back(std::move(item));
    }
    changed_.notify_one();
    return outcome;
}

std::optional<MediaData> MediaQueue::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;

    forget(items_.front());
    MediaData item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void MediaQueue::close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    for (const MediaData& item : items_) forget(item);
    items_.clear();
    changed_.notify_one();
}

void MediaQueue::forget(const MediaData& item) {
    if (is_droppable(item)) queued_frames_ -= 1;
    budget_->give_bytes(size_of(item));
}

std::size_t MediaQueue::queued_frames() const {
    const std::scoped_lock lock(mutex_);
    return queued_frames_;
}

}  // namespace kelvoran::client
