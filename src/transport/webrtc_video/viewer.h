// The controller's side of the video track: it offers to receive video, and sends input on a data channel beside it.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "base/message_fwd.h"
#include "rt/job.h"
#include "rt/prelude.h"

namespace kelvoran::webrtc_video {

struct Event {
    /// The offer, for the session's stream.
    struct Send {
        base::SharedMessage message;
    };
    /// An encoded `Message` from the host.
    struct Frame {
        Bytes bytes;
    };
    /// A frame is missing, so the host must be asked to recover.
    struct Lost {};
    /// The last event: the viewer is of no more use.
    struct Failed {
        std::string reason;
    };

    std::variant<Send, Frame, Lost, Failed> what;
};

struct ViewerShared;

/// A source of `Event`s. Dropping it closes its peer connection.
class Viewer {
public:
    static Viewer start();

    /// An empty answer is a refusal.
    void on_answer(std::string_view sdp);

    /// The delay that the host last measured. It decides how long a missing packet is waited for.
    void set_delay(Duration delay);

    /// True if `message` is input and went on the data channel. Otherwise it is for the session's stream.
    bool send_input(const vadro::Message& message);

    /// Whether frames have come this way, so that giving up leaves a hole in the picture.
    bool media_arrived() const;

    std::optional<Event> take() { return events_.try_recv(); }
    void watch(const rt::Waker& waker) { events_.watch(waker); }

private:
    Viewer() = default;

    std::shared_ptr<ViewerShared> shared_;
    rt::Receiver<Event> events_;
    rt::Job<> task_;
};

}  // namespace kelvoran::webrtc_video
