// The receiving half of KCP: puts segments in order and keeps them until they are read.
#pragma once

#include <deque>
#include <span>

#include "korvil/core/config.h"

namespace korvil {

class ReceiveWindow {
public:
    explicit ReceiveWindow(const KcpConfig& config) : capacity_(config.rcv_wnd), una_(config.first_sn) {}

    /// False if there is no room for the segment. Otherwise, even as a duplicate, it is to be acknowledged.
    bool insert(std::uint32_t sn, ByteView data);

    std::size_t read(std::span<char> into);
    bool is_readable() const { return !ready_.empty(); }

    /// The first segment that is missing.
    std::uint32_t una() const { return una_; }
    /// How many segments from `una` on would be taken.
    std::uint16_t room() const { return static_cast<std::uint16_t>(capacity_ - ready_.size()); }

private:
    std::uint16_t capacity_;
    std::uint32_t una_;
    /// From `una_` on, with gaps.
    std::deque<std::optional<Bytes>> early_;
    std::deque<Bytes> ready_;
    std::size_t read_of_first_ = 0;
};

}  // namespace korvil
