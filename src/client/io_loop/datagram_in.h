// The session loop's end of video as datagrams, on a link through the QUIC relay.
#pragma once

#include "client/io_loop/peer_link.h"
#include "client/media/video_displays.h"
#include "common/throttled_interval.h"
#include "pavrinel-quic/datagrams.h"
#include "transport/video_datagrams/report_filter.h"
#include "transport/video_datagrams/video_receiver.h"

namespace kelvoran::client {

/// A source of encoded messages, each a video frame. While it is selected on it also reports to the host, and has
/// the picture mended when frames are lost.
class DatagramIn {
public:
    using Frames = std::vector<Bytes>;

    /// Nothing if the link has no datagrams, or the user wants none.
    static std::optional<DatagramIn> on(PeerLink& link, VideoDisplays& video);

    /// Asks the host to send its frames this way.
    void request();

    // What the stream says of the sequence.
    void on_key(ByteView key) { receiver_.set_key(key); }
    void on_tail(std::uint32_t next);
    /// False for a frame that datagrams have overtaken, which must not be decoded.
    bool admit(const vadro::VideoFrame& frame);

    std::optional<Frames> take();
    void watch(const rt::Waker& waker);

private:
    DatagramIn(PeerLink& link, VideoDisplays& video, quic::Datagrams datagrams, Duration report_period);

    void report(Instant now);
    void take_released();

    PeerLink* link_;
    VideoDisplays* video_;
    quic::Datagrams datagrams_;
    relay_quic::VideoReceiver receiver_{Clock::now()};
    ThrottledInterval report_timer_;
    relay_quic::ReportFilter report_filter_;
    /// Datagram frames that waited for the stream, due next.
    Frames released_;
};

}  // namespace kelvoran::client
