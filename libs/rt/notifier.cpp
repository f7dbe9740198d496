#include "rt/notifier.h"

namespace rt::detail {

std::optional<Tick> Signal::take() {
    const std::scoped_lock lock(mutex_);
    if (!take_locked()) return std::nullopt;
    return Tick{};
}

void Signal::watch(const Waker& waker) {
    waiters_.add(waker);
    if (is_raised()) waker.wake();
}

Task<> Signal::wait() {
    co_await next(*this);
}

bool Signal::blocking_wait_for(Duration limit) {
    std::unique_lock lock(mutex_);
    return raised_changed_.wait_for(lock, limit, [this] { return take_locked(); });
}

void Signal::blocking_wait() {
    std::unique_lock lock(mutex_);
    raised_changed_.wait(lock, [this] { return take_locked(); });
}

void Signal::raise() {
    // All under the lock, so that a waiter may destroy the signal as soon as it has seen it.
    const std::scoped_lock lock(mutex_);
    raised_ = true;
    raised_changed_.notify_all();
    waiters_.wake_all();
}

bool Signal::is_raised() const {
    const std::scoped_lock lock(mutex_);
    return raised_;
}

bool Signal::take_locked() {
    return taking_ == Taking::Keeps ? raised_ : std::exchange(raised_, false);
}

}  // namespace rt::detail
