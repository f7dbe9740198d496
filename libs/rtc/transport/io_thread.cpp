#include "rtc/transport/io_thread.h"

#include <glib.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <vector>

#include "rt/guarded.h"
#include "rt/notifier.h"

namespace rtc::io {
namespace {

using Action = std::function<void()>;

constexpr gint64 NEVER = -1;
constexpr gint64 AT_ONCE = 0;

gboolean dispatch(GSource* source, GSourceFunc callback, gpointer action) {
    g_source_set_ready_time(source, NEVER);
    return callback(action);
}

/// A source that runs `action` each time its ready time is set and reached. GLib keeps the action alive while it runs.
GSource* attach_source(GMainContext* context, Action action) {
    static GSourceFuncs functions{.dispatch = dispatch};
    GSource* const source = g_source_new(&functions, sizeof(GSource));
    g_source_set_callback(
        source,
        [](gpointer owned) -> gboolean {
            rt::run_logging_exceptions(std::ref(*static_cast<Action*>(owned)));
            return G_SOURCE_CONTINUE;
        },
        new Action(std::move(action)), [](gpointer owned) { delete static_cast<Action*>(owned); });
    g_source_attach(source, context);
    return source;
}

/// OpenSSL frees its tables when the process exits, so by then the thread must have stopped using them.
void park_for_exit() {
    const auto parked = std::make_shared<rt::Latch>();
    post([parked] {
        parked->set();
        rt::Latch().blocking_wait();
    });
    parked->blocking_wait_for(1s);
}

class Loop {
public:
    Loop() {
        // Exit handlers run in reverse order, so OpenSSL must register its own first.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::atexit(park_for_exit);
        rt::spawn_thread("webrtc-io", [this] {
            g_main_context_push_thread_default(context_);
            while (true) g_main_context_iteration(context_, TRUE);
        });
    }

    GMainContext* context() const { return context_; }

    void post(rt::Work work) {
        posted_.lock()->push_back(std::move(work));
        g_source_set_ready_time(wake_, AT_ONCE);
    }

private:
    void run_posted() {
        for (rt::Work& work : posted_.replace({})) rt::run_logging_exceptions(std::move(work));
    }

    rt::Guarded<std::vector<rt::Work>> posted_;
    GMainContext* const context_ = g_main_context_new();
    GSource* const wake_ = attach_source(context_, [this] { run_posted(); });
};

Loop& loop() {
    static Loop& instance = *new Loop;
    return instance;
}

}  // namespace

void post(rt::Work work) {
    loop().post(std::move(work));
}

GMainContext* context() {
    return loop().context();
}

Timer::Timer(std::function<void()> action) : source_(attach_source(context(), std::move(action))) {}

Timer::~Timer() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

void Timer::start(Duration delay) {
    g_source_set_ready_time(source_, g_get_monotonic_time() + rt::to_micros(delay));
}

void Timer::stop() {
    g_source_set_ready_time(source_, NEVER);
}

bool Timer::is_running() const {
    return g_source_get_ready_time(source_) != NEVER;
}

}  // namespace rtc::io
