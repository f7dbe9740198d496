// The rate of datagrams between one report and the next.
#pragma once

#include "rt/prelude.h"

namespace kelvoran::relay_quic {

class RateMeter {
public:
    explicit RateMeter(Instant now) : since_(now) {}

    void add(std::size_t bytes) { bytes_ += bytes; }

    /// In kbit/s. The next period begins.
    std::uint32_t take_kbps(Instant now) {
        const auto millis = std::max<std::int64_t>(1, rt::to_millis(now - std::exchange(since_, now)));
        return static_cast<std::uint32_t>(std::exchange(bytes_, 0) * 8 / static_cast<std::uint64_t>(millis));
    }

private:
    std::uint64_t bytes_ = 0;
    Instant since_;
};

}  // namespace kelvoran::relay_quic
