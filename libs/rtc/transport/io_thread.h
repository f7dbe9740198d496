// The one thread on which all peer connections run. libnice needs a GLib main loop; with DTLS, SCTP and SRTP on the
// same thread, a packet passes through all of them without a lock or a hand-over.
#pragma once

#include <functional>

#include "rt/prelude.h"
#include "rt/thread.h"

using GMainContext = struct _GMainContext;
using GSource = struct _GSource;

namespace rtc::io {

/// From any thread. Works run in the order in which they were posted. The first starts the thread.
void post(rt::Work work);

GMainContext* context();

/// Belongs to the thread. Its action may restart, stop or destroy it.
class Timer {
public:
    explicit Timer(std::function<void()> action);
    Timer(const Timer&) = delete;
    ~Timer();

    /// Fires once, forgetting any earlier start.
    void start(Duration delay);
    void stop();
    bool is_running() const;

private:
    GSource* source_;
};

}  // namespace rtc::io
