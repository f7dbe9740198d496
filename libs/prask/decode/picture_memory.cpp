#include "prask/decode/picture_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace prask {

bool DecodingMemory::take(std::int64_t bytes) {
    std::int64_t left = left_.load(std::memory_order_relaxed);
    do {
        if (bytes > left) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
}

void DecodingMemory::give(std::int64_t bytes) {
    left_.fetch_add(bytes, std::memory_order_relaxed);
}

bool MemoryAccount::take(std::int64_t bytes) {
    if (memory_ && !memory_->take(bytes)) {
        refused_ = true;
        return false;
    }
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void MemoryAccount::give(std::int64_t bytes) {
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    if (memory_) memory_->give(bytes);
}

bool MemoryAccount::hold_at_least(std::int64_t bytes) {
    // Only the decoder's own thread reserves, so no other reservation races this one.
    const std::int64_t reserved = reserved_.load(std::memory_order_relaxed);
    if (bytes <= reserved) return true;
    if (!take(bytes - reserved)) return false;
    reserved_.store(bytes, std::memory_order_relaxed);
    return true;
}

bool LargestHeld::hold_at_least(std::int64_t bytes) {
    if (bytes <= bytes_) return true;
    if (!account_->take(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
}

void LargestHeld::give_back() {
    account_->give(std::exchange(bytes_, 0));
}

PictureBuffers::~PictureBuffers() {
    for (const Buffer& buffer : free_) drop(buffer);
}

std::uint8_t* PictureBuffers::take(std::size_t size) {
    constexpr std::size_t ALIGNMENT = 64;
    const std::scoped_lock lock(mutex_);
    if (const auto fitting = std::ranges::find(free_, size, &Buffer::size); fitting != free_.end()) {
        std::uint8_t* data = fitting->data;
        free_.erase(fitting);
        return data;
    }
    // One of another size is of pictures that are no more, as a stream changes its size at a key frame.
    if (!free_.empty()) {
        drop(free_.back());
        free_.pop_back();
    }
    if (!account_->take(static_cast<std::int64_t>(size))) return nullptr;
    auto* data =
        static_cast<std::uint8_t*>(std::aligned_alloc(ALIGNMENT, (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT));
    if (!data) {
        account_->give(static_cast<std::int64_t>(size));
        return nullptr;
    }
    // The libraries read the borders of a picture before they have written them.
    std::memset(data, 0, size);
    return data;
}

void PictureBuffers::give_back(std::uint8_t* data, std::size_t size) {
    const std::scoped_lock lock(mutex_);
    free_.push_back({data, size});
}

void PictureBuffers::drop(const Buffer& buffer) {
    std::free(buffer.data);
    account_->give(static_cast<std::int64_t>(buffer.size));
}

}  // namespace prask
