// The host's side of the video track: it answers the viewer's offer, takes frames off the session's stream, and
// passes on the input that comes back on the data channel.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "base/message_fwd.h"
#include "rt/job.h"
#include "transport/webrtc_video/codec.h"

namespace rtc {
class DataChannel;
}

namespace kelvoran::webrtc_video {

struct HostEvent {
    /// The answer, for the session's stream.
    struct Send {
        base::SharedMessage message;
    };
    /// To be handled like a message from the session's stream.
    struct Input {
        base::SharedMessage message;
    };
    /// The host should be closed.
    struct Failed {};
    /// `is_congested` holds no longer.
    struct Relieved {};

    std::variant<Send, Input, Failed, Relieved> what;
};

struct HostShared;

/// A source of `HostEvent`s. Dropping it closes its peer connection.
class Host {
public:
    /// Nothing for an empty offer. `codec` is the encoder's, if the track can carry that.
    static std::optional<Host> start(std::string_view offer, std::optional<Codec> codec);

    /// True if `message` is a frame and has left on the track or the data channel. Never waits.
    bool send(const vadro::Message& message);

    /// The data channel is behind, so the next frame should be held back.
    bool is_congested() const { return congested_ != nullptr; }

    /// Frames have gone on the track, which can lose them.
    bool uses_track() const { return uses_track_; }

    /// From now on it takes no frames.
    void close();

    std::optional<HostEvent> take();
    void watch(const rt::Waker& waker);

private:
    Host() = default;

    bool fits_track(const vadro::VideoFrame& frame) const;
    Result<> send_on_track(vadro::VideoFrame frame);
    bool send_on_channel(const vadro::Message& message);

    std::shared_ptr<HostShared> shared_;
    rt::Receiver<HostEvent> events_;
    rt::Job<> task_;
    std::optional<Codec> codec_;
    std::shared_ptr<rtc::DataChannel> congested_;
    uint16_t picture_id_ = 0;
    bool uses_track_ = false;
    bool channel_logged_ = false;
    bool closed_ = false;
};

}  // namespace kelvoran::webrtc_video
