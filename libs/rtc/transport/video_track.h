// The video of one connection, sent or received, with its loss repair. Belongs to the I/O thread.
#pragma once

#include <functional>

#include "rtc/peer_connection.h"
#include "rtc/rtp/nack.h"
#include "rtc/transport/io_thread.h"
#include "rtc/transport/random.h"
#include "rtc/transport/srtp_session.h"

namespace rtc {

class VideoTrack {
public:
    struct Handlers {
        std::function<void(ByteView)> send_datagram;
        std::function<void(Event)> on_event;
    };

    VideoTrack(VideoSection local, VideoSection remote, SrtpSession srtp, Handlers handlers);

    void send(VideoPayloads frame);

    /// Takes SRTP or SRTCP. True if it came from the peer.
    bool receive(ByteView datagram);

private:
    void receive_media(RtpPacket packet);
    TrackStarted describe(uint8_t payload_type) const;
    void ask_for_missing();
    void resend(ByteView rtcp);

    const VideoSection local_;
    const VideoSection remote_;
    const Handlers handlers_;
    SrtpSession srtp_;
    Bytes unprotected_;

    uint16_t next_sequence_ = random<uint16_t>();
    SendHistory history_;

    const uint32_t feedback_ssrc_ = random<uint32_t>();
    /// The source of the first packet. Others are not this track's.
    std::optional<uint32_t> remote_ssrc_;
    ReceiveLog log_;
    io::Timer nack_timer_{[this] { ask_for_missing(); }};
};

}  // namespace rtc
