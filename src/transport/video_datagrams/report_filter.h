// Which of the controller's reports are worth their packets. While datagrams come, each is: it carries the loss, and
// it is the host's clock for the tail marker. A still screen would cost several packets a second in reports that all
// say the same, so then only a change goes, and one now and then, which tells of a last frame that was lost whole.
#pragma once

#include "base/message_fwd.h"
#include "rt/prelude.h"

namespace vadro {
class VideoDatagramReport;
}

namespace kelvoran::relay_quic {

class ReportFilter {
public:
    /// False if the report would tell the host nothing new.
    bool should_send(const vadro::VideoDatagramReport& report, Instant now);

private:
    /// What the last report sent said, but for its rate.
    std::string said_;
    std::optional<Instant> sent_at_;
    std::optional<Instant> datagrams_at_;
};

}  // namespace kelvoran::relay_quic
