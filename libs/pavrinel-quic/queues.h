// The buffers that ngtcp2 leaves to its user.
#pragma once

#include <deque>
#include <optional>
#include <span>

#include "rt/prelude.h"

namespace quic {

/// Never refuses a datagram: when it is full the oldest make room, for they are worth the least.
class DatagramQueue {
public:
    explicit DatagramQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    bool empty() const { return datagrams_.empty(); }
    const Bytes& front() const { return datagrams_.front(); }

    void push(Bytes datagram);
    Bytes pop();

private:
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<Bytes> datagrams_;
};

/// A stream's bytes from when they are written until they are acknowledged. They never move meanwhile: ngtcp2
/// retransmits from where it first saw them.
class SendBuffer {
public:
    explicit SendBuffer(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    /// Everything has been acknowledged.
    bool empty() const { return bytes_ == 0; }
    bool has_room() const { return bytes_ < max_bytes_; }

    /// Takes what fits, and counts it.
    std::size_t append(std::span<const ByteView> parts);

    /// The `index`th piece of what has not been sent; empty beyond the last.
    ByteView unsent(std::size_t index) const;

    void mark_sent(std::size_t count) { advance(sent_, count); }
    void acknowledge(std::size_t count);

private:
    struct Position {
        std::size_t chunk = 0;
        std::size_t offset = 0;
    };

    void advance(Position& position, std::size_t count) const;

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<Bytes> chunks_;
    Position sent_;
    Position acknowledged_;
};

}  // namespace quic
