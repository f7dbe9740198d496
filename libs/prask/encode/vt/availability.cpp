#include "prask/encode/vt/availability.h"

#include <atomic>

#include "prask/encode/vt/compression_session.h"

namespace prask {
namespace {

constexpr unsigned RESTARTS_PER_WINDOW = 3;
constexpr auto RESTART_WINDOW = 600s;

std::atomic<bool> VT_H264_DISABLED = false;
std::atomic<bool> VT_H265_DISABLED = false;

}  // namespace

bool hevc_available() {
    return CompressionSession::is_accelerated(CodecFormat::H265);
}

bool vt_can_encode(CodecFormat codec) {
    if (codec == CodecFormat::H264) return !VT_H264_DISABLED;
    return codec == CodecFormat::H265 && !VT_H265_DISABLED && hevc_available();
}

void vt_disable(CodecFormat codec) {
    (codec == CodecFormat::H265 ? VT_H265_DISABLED : VT_H264_DISABLED) = true;
}

bool RestartBudget::grant(Instant now) {
    if (!window_start_ || now - *window_start_ > RESTART_WINDOW) {
        window_start_ = now;
        count_ = 0;
    }
    return ++count_ <= RESTARTS_PER_WINDOW;
}

}  // namespace prask
