#include "platform/interrupt.h"

#include <signal.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstdlib>

#include "rt/owner.h"
#include "rt/thread.h"

namespace platform {
namespace {

std::atomic<int> interrupt_fd = -1;

void on_signal(int) {
    const int interrupted_errno = errno;
    eventfd_write(interrupt_fd, 1);
    errno = interrupted_errno;
}

}  // namespace

Result<> exit_on_interrupt(std::function<void()> last_words) {
    rt::Fd interrupt(eventfd(0, EFD_CLOEXEC));
    if (!interrupt) return fail(rt::os_error());
    if (int none = -1; !interrupt_fd.compare_exchange_strong(none, interrupt.get()))
        return fail("a handler is installed already");

    rt::spawn_thread("interrupt", [interrupt = std::move(interrupt), last_words = std::move(last_words)] {
        eventfd_t signals = 0;
        while (eventfd_read(interrupt.get(), &signals) != 0) continue;
        last_words();
        // Other threads are still at work, so nothing may be destroyed under them.
        std::quick_exit(0);
    });

    // Only once: a second signal ends a process whose last words hang.
    struct sigaction action{};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous{};
        if (sigaction(signal, nullptr, &previous) != 0) return fail(rt::os_error());
        // Started with nohup, the process is meant to outlive its terminal.
        if (signal == SIGHUP && previous.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &action, nullptr) != 0) return fail(rt::os_error());
    }
    return ok();
}

}  // namespace platform
