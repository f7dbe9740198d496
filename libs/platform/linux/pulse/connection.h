// A connection to the PulseAudio (or PipeWire) server, with the thread on which libpulse makes its callbacks.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <mutex>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace platform::pulse {

/// Hold it with `std::scoped_lock` around every call into libpulse. Callbacks already do.
class Connection {
public:
    /// Never starts a server.
    static Result<std::unique_ptr<Connection>> open();
    ~Connection();

    void lock() { pa_threaded_mainloop_lock(loop_.get()); }
    void unlock() { pa_threaded_mainloop_unlock(loop_.get()); }

    pa_context* context() const { return context_.get(); }
    Error last_error() const;

    /// Lets callbacks run until `done` holds. Fails if the server goes or doesn't answer.
    Result<> wait_until(const std::function<bool()>& done);
    /// Takes over a request that was just made and waits for its end. Its callback never runs after that.
    Result<> finish(pa_operation* request);
    /// For a callback that may have brought about what `wait_until` waits for.
    void wake() { pa_threaded_mainloop_signal(loop_.get(), 0); }

    /// Puts the callbacks' thread ahead of ordinary ones, if this user may.
    void ask_for_real_time();

private:
    Connection() = default;
    Result<> connect();

    rt::Handle<pa_threaded_mainloop, pa_threaded_mainloop_free> loop_{pa_threaded_mainloop_new()};
    rt::Handle<pa_context, pa_context_unref> context_;
};

}  // namespace platform::pulse
