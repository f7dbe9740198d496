// Signals without a payload. They may be raised from any thread, and awaited by a task or by a plain thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "rt/select.h"

namespace rt {
namespace detail {

class Signal {
public:
    std::optional<Tick> take();
    void watch(const Waker& waker);

    Task<> wait();

    /// For plain threads. False if the time ran out.
    bool blocking_wait_for(Duration limit);
    void blocking_wait();

protected:
    enum class Taking { Lowers, Keeps };
    explicit Signal(Taking taking) : taking_(taking) {}

    void raise();
    bool is_raised() const;

private:
    bool take_locked();

    const Taking taking_;
    mutable std::mutex mutex_;
    std::condition_variable raised_changed_;
    bool raised_ = false;
    WaitList waiters_;
};

}  // namespace detail

/// Remembers one wake-up: any number of `notify` calls end one wait, even if it begins later.
class Notifier : public detail::Signal {
public:
    Notifier() : Signal(Taking::Lowers) {}

    void notify() { raise(); }
};

/// Is set once and stays set: it ends every wait, present and future.
class Latch : public detail::Signal {
public:
    Latch() : Signal(Taking::Keeps) {}

    void set() { raise(); }
    bool is_set() const { return is_raised(); }
};

}  // namespace rt
