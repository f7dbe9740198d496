// A thread that serves one X connection's events and sleeps in between.
#pragma once

#include <atomic>
#include <functional>

#include "platform/linux/x11/connection.h"
#include "rt/thread.h"

namespace platform::x11 {

/// Runs until it is destroyed or the server is lost. Make it the last member of whatever its callbacks use.
class EventThread {
public:
    using OnEvent = std::function<void(const xcb_generic_event_t&)>;
    /// Called before every wait; gives the latest time at which it wants to be called again.
    using Tick = std::function<Instant(Instant now)>;

    EventThread(std::string name, const Connection& x, OnEvent on_event, Tick tick);
    ~EventThread();

    bool is_running() const { return running_; }

    /// A thread that waits for a reply also takes the events off the socket, and must call this afterwards.
    void wake() const;

private:
    rt::Fd wake_up_;
    std::atomic<bool> running_ = true;
    rt::Thread thread_;
};

}  // namespace platform::x11
