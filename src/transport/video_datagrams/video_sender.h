// The host's side of video as datagrams. Frames that the picture can do without go as datagrams with parity, so a lost
// packet delays nothing. Key frames go on the stream, numbered in the same sequence, and so does everything while the
// loss is more than parity can mend.
#pragma once

#include <functional>

#include "base/message_fwd.h"
#include "transport/video_datagrams/rate_meter.h"
#include "transport/video_datagrams/sealer.h"

namespace vadro {
class VideoDatagramReport;
}

namespace kelvoran::relay_quic {

/// For a controller that has asked for datagrams.
class VideoSender {
public:
    /// Neither waits.
    struct Roads {
        std::function<void(const vadro::Message&)> stream;
        /// False if the datagram could not be queued.
        std::function<bool(ByteView)> datagram;
    };

    VideoSender(Roads roads, std::size_t max_datagram_payload, Instant now);

    /// Sends a message that holds a video frame, one way or the other.
    void send(const vadro::Message& frame, Instant now);

    /// Adapts to what the controller has seen. Gives the rate at which datagrams were sent since its last report, in
    /// kbit/s.
    std::uint32_t on_report(const vadro::VideoDatagramReport& report, Instant now);

private:
    struct Sent {
        fec::FrameNumber number = 0;
        Instant at;
    };

    void send_key();
    /// False if the frame is too large to go this way.
    bool send_as_datagrams(const vadro::Message& frame, fec::FrameNumber number, Instant now);
    void send_stamped(vadro::Message frame, fec::FrameNumber number);
    void adapt_to_loss(std::uint32_t permille, Instant now);
    void send_tail_if_due(Instant now);
    void send_tail(fec::FrameNumber next);

    Roads roads_;
    Sealer sealer_;
    fec::Protection protection_;
    bool key_sent_ = false;
    fec::FrameNumber next_number_ = 0;

    /// The frame that took video to the stream, until the controller has it.
    std::optional<fec::FrameNumber> stamped_;
    /// The last frame went on the stream.
    bool after_stream_ = false;
    Instant paused_until_ = Instant::min();
    /// The last frame that went as datagrams, until a tail marker has told of it.
    std::optional<Sent> unannounced_;

    RateMeter sent_;
};

}  // namespace kelvoran::relay_quic
