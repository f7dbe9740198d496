#include "platform/linux/x11/event_thread.h"

#include <sys/eventfd.h>

namespace platform::x11 {

EventThread::EventThread(std::string name, const Connection& x, OnEvent on_event, Tick tick)
    : wake_up_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), running_(static_cast<bool>(wake_up_)) {
    thread_ = rt::Thread(std::move(name), [this, &x, on_event = std::move(on_event), tick = std::move(tick)] {
        while (running_) {
            const auto event = x.wait_for_event(tick(Clock::now()), wake_up_.get());
            if (!event) {
                running_ = false;
            } else if (*event) {
                on_event(**event);
            } else {
                eventfd_t wake_ups = 0;
                eventfd_read(wake_up_.get(), &wake_ups);
            }
        }
    });
}

EventThread::~EventThread() {
    running_ = false;
    wake();
}

void EventThread::wake() const {
    eventfd_write(wake_up_.get(), 1);
}

}  // namespace platform::x11
