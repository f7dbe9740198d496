// The video track's data channel carries a message in pieces, each behind a byte that says whether more follow.
#pragma once

#include <optional>

#include "base/message_fwd.h"
#include "rtc/data_channel.h"

namespace kelvoran::webrtc_video {

/// Queues all pieces at once, so one channel must have one sender.
Result<> dc_send(rtc::DataChannel& channel, ByteView message);

class PieceReader {
public:
    /// A message longer than `limit` is dropped whole, and the one after it is read as usual.
    explicit PieceReader(size_t limit) : limit_(limit) {}

    /// Gives the message that `piece` completes.
    std::optional<Bytes> add(ByteView piece);

    /// The next whole message, or nothing when the channel has ended.
    Task<std::optional<Bytes>> next(rtc::DataChannel& channel);

private:
    size_t limit_;
    Bytes buffer_;
    bool discarding_ = false;
};

/// Whether the controller may send this on the data channel: keys, the pointer, and the fences between them.
bool is_input(const vadro::Message& message);

}  // namespace kelvoran::webrtc_video
