// Hands pictures from a decoding thread to the interface's: one copy each, and only the newest is ever shown.
#pragma once

#include <QImage>

#include <chrono>
#include <mutex>
#include <optional>

namespace app {

class FrameMailbox {
public:
    using Instant = std::chrono::steady_clock::time_point;

    /// Copies a picture in, in place of one that was not collected. True if a call of `collect` must be scheduled.
    bool put(const uint8_t* pixels, QSize size, int stride);

    /// Exchanges `shown` for the newest picture, if there is one, and says when that arrived.
    std::optional<Instant> collect(QImage& shown);

private:
    std::mutex mutex_;

    /// The pending picture or, with none pending, the memory for the next. So two buffers take turns for ever.
    QImage buffer_;
    std::optional<Instant> pendingAt_;
    bool frameScheduled_ = false;
};

}  // namespace app
