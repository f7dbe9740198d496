// Bytes that wait between a protocol engine and the pipe it serves.
#pragma once

#include <span>

#include "rt/prelude.h"

namespace vadro_common {

class ByteQueue {
public:
    ByteView view() const { return ByteView(bytes_).substr(consumed_); }
    std::size_t size() const { return bytes_.size() - consumed_; }
    bool empty() const { return size() == 0; }

    void append(ByteView bytes) { bytes_ += bytes; }

    /// Appends the first `limit` bytes of `parts`, or all of them, and counts them.
    std::size_t append(std::span<const ByteView> parts, std::size_t limit) {
        const std::size_t before = size();
        for (const auto part : parts) append(part.substr(0, limit - (size() - before)));
        return size() - before;
    }

    void consume(std::size_t count) {
        consumed_ += count;
        // Moving the rest only when it is the smaller half keeps the cost per byte constant.
        if (consumed_ >= size()) bytes_.erase(0, std::exchange(consumed_, 0));
    }

    /// Moves as many bytes as fit to `into`, and counts them.
    std::size_t read(std::span<char> into) {
        const std::size_t count = view().copy(into.data(), into.size());
        consume(count);
        return count;
    }

private:
    Bytes bytes_;
    std::size_t consumed_ = 0;
};

}  // namespace vadro_common
