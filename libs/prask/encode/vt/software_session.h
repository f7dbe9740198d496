// Compression sessions that run on the processor. Both aim at a constant quality, which keeps text crisp and lets a
// small change cost little; the bit rate only caps that.
#pragma once

#include <memory>

#include "prask/encode/vt/compression_session.h"

namespace prask {

Result<std::unique_ptr<CompressionSession>> make_x264_session(const CompressionSession::Config& config);
Result<std::unique_ptr<CompressionSession>> make_x265_session(const CompressionSession::Config& config);

/// The frame rate that the libraries are told. A screen changes at no fixed rate, so the sessions go by the clock.
inline constexpr int NOMINAL_FPS = 30;

/// How a stream names the matrix that the capturer converts with.
inline constexpr int BT601_MATRIX = 6;

/// How far a burst may run ahead of the bit rate.
constexpr int burst_kbits(int kbps, bool low_latency) {
    return low_latency ? kbps / 2 : kbps;
}

}  // namespace prask
