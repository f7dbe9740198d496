#include "app/session/frame_mailbox.h"

#include <cstring>

namespace app {

bool FrameMailbox::put(const uint8_t* pixels, QSize size, int stride) {
    std::unique_lock lock(mutex_);
    QImage image = std::exchange(buffer_, {});
    pendingAt_.reset();
    lock.unlock();

    // RGB32 is the core's byte order and the window's, so nothing is ever converted.
    if (image.size() != size) image = QImage(size, QImage::Format_RGB32);
    if (image.isNull() || stride < image.bytesPerLine()) return false;
    if (stride == image.bytesPerLine()) {
        std::memcpy(image.bits(), pixels, image.sizeInBytes());
    } else {
        for (int y = 0; y < size.height(); ++y) {
            std::memcpy(image.scanLine(y), pixels + qsizetype{y} * stride, image.bytesPerLine());
        }
    }

    lock.lock();
    buffer_.swap(image);
    pendingAt_ = std::chrono::steady_clock::now();
    return !std::exchange(frameScheduled_, true);
}

std::optional<FrameMailbox::Instant> FrameMailbox::collect(QImage& shown) {
    const std::scoped_lock lock(mutex_);
    frameScheduled_ = false;
    if (pendingAt_) shown.swap(buffer_);
    return std::exchange(pendingAt_, std::nullopt);
}

}  // namespace app
