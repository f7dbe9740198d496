// The controller's side of video as datagrams: it opens the frames that arrive, keeps them in one sequence with those
// that come on the stream, and measures the loss for the host.
#pragma once

#include "base/message_fwd.h"
#include "pavrinel-fec/reassembler.h"
#include "transport/video_datagrams/loss_meter.h"
#include "transport/video_datagrams/rate_meter.h"
#include "transport/video_datagrams/sealer.h"

namespace vadro {
class VideoDatagramReport;
}

namespace kelvoran::relay_quic {

/// Asks the host for datagrams.
vadro::Message request_message();

/// How often to report, from the text of the option.
Duration report_period(std::string_view option);

class VideoReceiver {
public:
    struct Batch {
        /// Frames before these are lost.
        bool lost = false;
        /// Encoded messages.
        std::vector<Bytes> frames;
    };

    enum class Place { InOrder, AfterLoss, Stale };

    explicit VideoReceiver(Instant now) : received_(now) {}

    /// A key of the wrong length leaves it without one.
    void set_key(ByteView key);

    Batch on_datagram(ByteView datagram);

    /// Where a frame that came on the stream stands in the sequence, which moves on past it.
    Place on_stream_frame(std::uint32_t datagram_index);

    /// The host has sent all frames before `next`. True if some of them are missing, and now given up.
    bool sent_before(fec::FrameNumber next);

    /// Frames that came as datagrams before the stream frames that they follow, and that may now go: after a stream
    /// frame, or a tail marker, which tells that the stream brings no more before them.
    Batch take_released() { return std::exchange(released_, {}); }

    /// Covers the time since the last one. The decoded anchors are the caller's to add.
    vadro::VideoDatagramReport report(Instant now);

private:
    std::optional<Bytes> open(fec::FrameNumber number, ByteView sealed) const;
    /// Tells the loss meter where the sequence stands.
    void pass_to_base();
    void add(Batch& batch, std::vector<fec::Event> events) const;

    fec::Reassembler reassembler_;
    std::optional<Sealer> sealer_;
    /// The host sends one more frame without a number behind the key, and it has not come yet.
    bool unnumbered_frame_due_ = false;
    Batch released_;

    RateMeter received_;
    LossMeter loss_;
    /// Grows over several reports until it is large enough to judge the loss by.
    LossMeter::Counts window_;
};

}  // namespace kelvoran::relay_quic
