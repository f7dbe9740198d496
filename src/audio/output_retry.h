// When to open again the output that a peer's sound needs, after it could not be opened or has gone.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace kelvoran::audio {

/// A sound server comes back by itself, as when the desktop restarts its sound service, and another device takes the
/// place of one that was unplugged. So playback keeps trying, for as long as the peer sends sound.
class OutputRetry {
public:
    /// Soon enough to be heard again just after the server is back. A try that finds none costs a refused connection.
    static constexpr Duration INTERVAL = 1s;

    /// The output has gone. Another device may be the default already, so the next try is due at once.
    void lost(Instant now);
    /// Gives whether `reason` is news, which is worth a line in the log.
    bool failed(const Error& reason, Instant now);
    void opened();

    bool is_due(Instant now) const { return is_waiting_ && now >= next_try_; }

private:
    bool is_waiting_ = false;
    Instant next_try_;
    std::string last_reason_;
};

}  // namespace kelvoran::audio
