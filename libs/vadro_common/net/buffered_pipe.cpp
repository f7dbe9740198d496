#include "vadro_common/net/buffered_pipe.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vadro_common {
namespace {

/// The buffer grows by this at most, and only as bytes arrive: announcing a huge frame costs the receiver nothing.
constexpr std::size_t MAX_GROWTH = 256 << 10;
constexpr std::size_t MIN_ROOM = 32 << 10;
/// Room for a key frame is kept for the next one; more than that is given back.
constexpr std::size_t MAX_IDLE_CAPACITY = 4 << 20;
constexpr std::size_t PARTS_PER_WRITE = 16;

}  // namespace

Attempt<std::size_t> BufferedPipe::fill() {
    // A failure to write is kept for whoever sends next.
    std::ignore = flush();
    TRY(make_room());
    auto count = pipe_->read({buffer_.get() + end_, capacity_ - end_});
    if (count && *count) end_ += **count;
    return count;
}

void BufferedPipe::watch_fill(const rt::Waker& waker) {
    pipe_->watch_readable(waker);
    if (!unsent_.empty()) pipe_->watch_writable(waker);
}

void BufferedPipe::shrink() {
    const std::size_t held = end_ - begin_;
    if (capacity_ <= MAX_IDLE_CAPACITY || held > MAX_IDLE_CAPACITY) return;
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    begin_ = 0;
    end_ = held;
    // A smaller block that can't be had leaves the larger one as it was.
    const std::size_t capacity = held + MAX_GROWTH;
    if (auto* const moved = static_cast<char*>(std::realloc(buffer_.get(), capacity))) {
        std::ignore = buffer_.release();
        buffer_.reset(moved);
        capacity_ = capacity;
    }
}

Result<> BufferedPipe::make_room() {
    const std::size_t held = end_ - begin_;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, held);
        begin_ = 0;
        end_ = held;
    }
    const bool too_small = capacity_ - held < MIN_ROOM;
    const bool too_big = held == 0 && capacity_ > MAX_IDLE_CAPACITY;
    if (!too_small && !too_big) return ok();
    // realloc moves the pages of a large block instead of copying them, which makes small steps cheap.
    const std::size_t capacity = held + std::clamp(capacity_, 2 * MIN_ROOM, MAX_GROWTH);
    auto* const moved = static_cast<char*>(std::realloc(buffer_.get(), capacity));
    if (moved == nullptr) return fail(rt::os_error(ENOMEM));
    std::ignore = buffer_.release();
    buffer_.reset(moved);
    capacity_ = capacity;
    return ok();
}

void BufferedPipe::queue(Bytes header, Bytes payload) {
    for (Bytes* part : {&header, &payload}) {
        if (!part->empty() && !write_error_) unsent_.push_back(std::move(*part));
    }
}

void BufferedPipe::abort() {
    unsent_.clear();
    front_sent_ = 0;
    write_error_ = Error("The connection was aborted");
    pipe_->abort();
}

Attempt<> BufferedPipe::flush() {
    while (!unsent_.empty()) {
        const auto written = write_front();
        if (!written) return std::nullopt;
        if (*written) {
            drop_sent(**written);
        } else {
            write_error_ = written->error();
            unsent_.clear();
        }
    }
    return write_error_ ? fail(*write_error_) : ok();
}

Attempt<std::size_t> BufferedPipe::write_front() {
    std::array<ByteView, PARTS_PER_WRITE> parts;
    const std::size_t count = std::min(unsent_.size(), parts.size());
    std::copy_n(unsent_.begin(), count, parts.begin());
    parts[0].remove_prefix(front_sent_);
    return pipe_->write({parts.data(), count});
}

void BufferedPipe::drop_sent(std::size_t length) {
    front_sent_ += length;
    while (!unsent_.empty() && front_sent_ >= unsent_.front().size()) {
        front_sent_ -= unsent_.front().size();
        unsent_.pop_front();
    }
}

}  // namespace vadro_common
