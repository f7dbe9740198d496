// The RTP payload formats of four video codecs: a frame is cut into payloads, and put together from them again.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "rt/prelude.h"

namespace rtc {

struct PayloadFrame {
    ByteView data;
    bool key = false;
    /// Counts the frames. VP8 and VP9 carry its low fifteen bits.
    uint16_t picture_id = 0;
};

/// The payloads of one frame, in order.
using Payloads = std::span<const ByteView>;

// No payload is longer than `max_size`, which must be at least 16. A frame that is empty or malformed gives none.

std::vector<Bytes> packetize_vp8(const PayloadFrame& frame, size_t max_size);
std::vector<Bytes> packetize_vp9(const PayloadFrame& frame, size_t max_size);
/// From Annex B, in non-interleaved mode.
std::vector<Bytes> packetize_h264(const PayloadFrame& frame, size_t max_size);
/// From a temporal unit in the low-overhead format.
std::vector<Bytes> packetize_av1(const PayloadFrame& frame, size_t max_size);

// Each gives nothing if any payload is malformed.

std::optional<Bytes> depacketize_vp8(Payloads payloads);
std::optional<Bytes> depacketize_vp9(Payloads payloads);
/// To Annex B with four-byte start codes.
std::optional<Bytes> depacketize_h264(Payloads payloads);
/// To a temporal unit in the low-overhead format, which begins with a temporal delimiter.
std::optional<Bytes> depacketize_av1(Payloads payloads);

/// An empty buffer with room for what `payloads` hold.
inline Bytes buffer_for(Payloads payloads) {
    size_t size = 0;
    for (const ByteView payload : payloads) size += payload.size();
    Bytes buffer;
    buffer.reserve(size);
    return buffer;
}

}  // namespace rtc
