#include "platform/linux/pulse/connection.h"

#include <pthread.h>

namespace platform::pulse {
namespace {

constexpr auto ANSWER_TIMEOUT = 5s;
/// What the sound servers advise for their clients: below their own threads.
constexpr int REAL_TIME_PRIORITY = 4;

/// The callback for any libpulse object whose state somebody waits on.
template <class Object>
void wake_connection(Object*, void* connection) {
    static_cast<Connection*>(connection)->wake();
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open() {
    std::unique_ptr<Connection> connection(new Connection);
    if (const auto connected = connection->connect(); !connected) {
        return fail(Error("No sound server: " + connected.error().message(),
                          std::make_error_code(std::errc::connection_refused)));
    }
    return connection;
}

Result<> Connection::connect() {
    if (!loop_) return fail("cannot make an event loop");
    // Without a name of ours, volume controls show that of the program.
    context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()), nullptr, nullptr));
    if (!context_) return fail("cannot make a context");
    pa_context_set_state_callback(context(), wake_connection, this);
    if (pa_context_connect(context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(last_error());

    pa_threaded_mainloop_set_name(loop_.get(), "audio-device");
    const std::scoped_lock lock(*this);
    if (pa_threaded_mainloop_start(loop_.get()) < 0) return fail("cannot start a thread");
    return wait_until([this] { return pa_context_get_state(context()) == PA_CONTEXT_READY; });
}

Connection::~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_.get());
    if (context_) pa_context_disconnect(context());
}

Error Connection::last_error() const {
    return Error(pa_strerror(pa_context_errno(context())));
}

Result<> Connection::wait_until(const std::function<bool()>& done) {
    const pa_usec_t deadline = pa_rtclock_now() + rt::to_micros(ANSWER_TIMEOUT);
    const auto on_deadline = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        static_cast<Connection*>(self)->wake();
    };
    pa_time_event* const alarm = pa_context_rttime_new(context(), deadline, on_deadline, this);
    const rt::Defer free_alarm([&] { pa_threaded_mainloop_get_api(loop_.get())->time_free(alarm); });

    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context()))) {
        if (done()) return {};
        if (pa_rtclock_now() >= deadline) return fail(Error::elapsed());
        pa_threaded_mainloop_wait(loop_.get());
    }
    return fail(last_error());
}

Result<> Connection::finish(pa_operation* request) {
    const rt::Handle<pa_operation, pa_operation_unref> owned(request);
    if (!owned) return fail(last_error());
    pa_operation_set_state_callback(request, wake_connection, this);
    const auto has_ended = [&] { return pa_operation_get_state(request) != PA_OPERATION_RUNNING; };
    const auto outcome = wait_until(has_ended);
    if (!has_ended()) pa_operation_cancel(request);
    return outcome;
}

void Connection::ask_for_real_time() {
    const auto raise_priority = [](pa_mainloop_api*, void*) {
        const sched_param priority{.sched_priority = REAL_TIME_PRIORITY};
        pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
    };
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop_.get()), raise_priority, nullptr);
}

}  // namespace platform::pulse
